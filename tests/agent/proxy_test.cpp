// Which transfers go through the proxy setting: the exchanges and the package
// download do, the metadata request never does, and the environment's proxy
// variables change nothing.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "client/host_identity.h"
#include "deploy/package.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_hooks.h"
#include "support/test_proxy.h"

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for its lifetime and restores the earlier value.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (previous_) {
            setenv(name_, previous_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

class ProxyTest : public ::testing::Test {
protected:
    ProxyTest() : cwd_(dir_.path()) {
        fs::create_directory(dir_.path() / "logs");
        resetHostIdentityForTests();
        metadata_.answer("GET", "/latest/meta-data/uuid", "i-proxy-test", 200, "text/plain");
        control_.answer("POST", "/", R"({"returnCode":0})");
        control_.answer("GET", "/pkg", "package bytes", 200, "application/octet-stream");
    }
    ~ProxyTest() override { resetHostIdentityForTests(); }

    AgentSettings settings(const std::string& proxy, const std::string& noProxy = "") const {
        AgentSettings s;
        s.client.transfer.timeout = 10;
        s.client.url = control_.url("/");
        s.client.reportUrl = s.client.url;
        s.client.password = "proxy-secret";
        s.client.metadataHost = metadata_.hostAndPort();
        s.client.transfer.proxy = proxy;
        s.client.transfer.noProxy = noProxy;
        return s;
    }

    // A start-up report (with its metadata request) and a package download.
    void reportAndDownload(const AgentSettings& s) {
        Agent agent(s);
        ModuleInfo self;
        self.moduleId = 6;
        self.fileId = 12;
        agent.sendLogs(self, 0);
        EXPECT_EQ(downloadPackage(agent.deploySettings(), control_.url("/pkg")), 0);
    }

    size_t controlRequests() const { return control_.requests().size(); }

    TempDir dir_;
    ScopedWorkingDirectory cwd_;
    TestHooks hooks_;
    LoopbackServer metadata_;
    LoopbackServer control_;
    TestProxy proxy_;
};

TEST_F(ProxyTest, ExchangesAndDownloadsGoThroughTheProxyButTheMetadataRequestNever) {
    // Both forms of the setting: host:port and a URL.
    for (const std::string& setting : {proxy_.hostAndPort(), "http://" + proxy_.hostAndPort()}) {
        SCOPED_TRACE(setting);
        const size_t before = proxy_.requests().size();
        resetHostIdentityForTests();
        reportAndDownload(settings(setting));
        const std::vector<std::string> seen = proxy_.requests();
        ASSERT_EQ(seen.size(), before + 2);
        EXPECT_EQ(seen[before], "POST " + control_.url("/"));
        EXPECT_EQ(seen[before + 1], "GET " + control_.url("/pkg"));
    }
    // The metadata server was asked directly each time.
    EXPECT_EQ(metadata_.requests().size(), 2u);
    EXPECT_EQ(controlRequests(), 4u);
}

TEST_F(ProxyTest, HttpsGoesThroughATunnelAndIsStillVerified) {
    const TestCertificates& certificates = testCertificates();
    LoopbackServer tls(certificates.serverCertFile, certificates.serverKeyFile);
    tls.answer("POST", "/", R"({"returnCode":0})");
    tls.answer("GET", "/pkg", "package bytes", 200, "application/octet-stream");

    AgentSettings s = settings(proxy_.hostAndPort());
    s.client.url = tls.url("/");
    s.client.reportUrl = s.client.url;
    s.client.isHttps = true;
    s.client.transfer.useCA = 1;
    s.client.transfer.caPath = certificates.caFile;
    Agent agent(s);
    EXPECT_EQ(agent.checkModules(), 0);
    EXPECT_EQ(downloadPackage(agent.deploySettings(), tls.url("/pkg")), 0);
    const std::vector<std::string> seen = proxy_.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "CONNECT 127.0.0.1:" + std::to_string(tls.port()));
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(tls.requests().size(), 2u);

    // The tunnel changes nothing about the certificate check.
    s.client.transfer.caPath = certificates.selfSignedCertFile;
    Agent untrusting(s);
    EXPECT_EQ(untrusting.checkModules(), -1);
    EXPECT_EQ(tls.requests().size(), 2u);
}

TEST_F(ProxyTest, NoProxyListSendsMatchingHostsDirect) {
    struct Case {
        const char* noProxy;
        bool direct;
    };
    const Case cases[] = {
        {"127.0.0.1", true},  {"example.com, 127.0.0.1", true}, {"*", true},
        {"127.0.0.2", false}, {"example.com", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noProxy);
        const size_t before = proxy_.requests().size();
        reportAndDownload(settings(proxy_.hostAndPort(), c.noProxy));
        // The download follows the list exactly as the exchange does.
        const std::vector<std::string> all = proxy_.requests();
        const std::vector<std::string> seen(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        const std::vector<std::string> proxied = {"POST " + control_.url("/"), "GET " + control_.url("/pkg")};
        EXPECT_EQ(seen, c.direct ? std::vector<std::string>() : proxied);
    }
}

TEST_F(ProxyTest, TheEnvironmentsProxyVariablesChangeNothing) {
    const std::string proxyUrl = "http://" + proxy_.hostAndPort();
    ScopedEnvironment http("http_proxy", proxyUrl);
    ScopedEnvironment https("https_proxy", proxyUrl);
    ScopedEnvironment all("all_proxy", proxyUrl);
    ScopedEnvironment upperAll("ALL_PROXY", proxyUrl);
    ScopedEnvironment none("no_proxy", "");

    reportAndDownload(settings(""));
    EXPECT_TRUE(proxy_.requests().empty());
    EXPECT_EQ(metadata_.requests().size(), 1u);
    EXPECT_EQ(controlRequests(), 2u);

    // With a proxy setting, an environment no_proxy does not send anything direct.
    ScopedEnvironment direct("no_proxy", "*");
    resetHostIdentityForTests();
    reportAndDownload(settings(proxy_.hostAndPort()));
    EXPECT_EQ(proxy_.requests().size(), 2u);
    EXPECT_EQ(metadata_.requests().size(), 2u);
}

}  // namespace
