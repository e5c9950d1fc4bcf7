// An https url under Wine, whose Schannel stands in for the Windows one. What Wine
// does is asserted as it is, and it is not what Windows does: with the test CA as
// caPath it refuses the certificate that CA signed, and without a CA file it
// accepts that certificate although no trust store holds the CA. So Wine proves
// that the agent speaks TLS through Schannel and handles a refused certificate, but
// not certificate verification itself; that is checked on real Windows only.

#include "support/loopback_server.h"
#include "wine/wine_fixture.h"

namespace {

class WineHttpsTest : public WineAgentTest {
protected:
    std::vector<std::string> serverOptions() const override {
        const TestCertificates& certificates = testCertificates();
        return {"--tls-cert", certificates.serverCertFile, "--tls-key", certificates.serverKeyFile};
    }
    void startHttpsAgent(const std::vector<std::pair<std::string, std::string>>& tls) {
        AgentOptions options;
        options.settings = {{"url", "https://" + serverAddress() + "/"}};
        options.settings.insert(options.settings.end(), tls.begin(), tls.end());
        ASSERT_NO_FATAL_FAILURE(startAgent(options));
    }
    bool logged(const std::string& text) const {
        return waitUntil([&] { return agentLog().find(text) != std::string::npos; });
    }
};

TEST_F(WineHttpsTest, WineRefusesTheCertificateSignedByTheCaInCaPath) {
    startHttpsAgent({{"useCA", "1"}, {"caPath", windowsPath(testCertificates().caFile)}});
    // libcurl's error 60, CURLE_PEER_FAILED_VERIFICATION, for the report and the poll.
    ASSERT_TRUE(logged("check modules error: SSL peer certificate or SSH remote key was not OK.")) << diagnostics();
    EXPECT_NE(std::string::npos, agentLog().find("send logs fail")) << diagnostics();
    EXPECT_TRUE(requests("SendLogs").empty());
    EXPECT_TRUE(requests("CheckModules").empty());
    EXPECT_FALSE(requests("metadata").empty()) << "the metadata request is plain http";
}

TEST_F(WineHttpsTest, WineAcceptsACertificateNoTrustStoreHoldsWithoutACaFile) {
    startHttpsAgent({{"useCA", "0"}});
    ASSERT_TRUE(logged("check modules succ.")) << diagnostics();
    ASSERT_FALSE(requests("SendLogs").empty());
    EXPECT_EQ("blagent starting.", para(requests("SendLogs")[0])["msg"].asString());
    EXPECT_FALSE(requests("CheckModules").empty());
}

}  // namespace
