// The host's client certificate end to end: the real agent over TLS to the
// development server, which requires a certificate of the test CA (--client-ca).
// A good pair is accepted and its subject recorded; each pair that cannot be used
// is refused with its own text, by the agent before the exchange or by the server
// in the handshake; a pair replaced while the agent runs is used at the next
// exchange, and a broken replacement leaves the pair in use.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/fault_checks.h"
#include "support/client_certificates.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kDay = 86400;
const char* const kKeyPassword = "k3y-Pw-9x";

// Everything the tests present, made once per test program.
struct Certificates {
    TempDir dir;
    CertificateAuthority ca = makeAuthority(dir.path(), "fleet-ca");
    CertificateAuthority otherCa = makeAuthority(dir.path(), "other-ca");
    CertificatePair server = makeServerPair(dir.path(), ca);
    CertificatePair host1 = makeClientPair(dir.path(), "host1", "/O=Fleet/CN=host-1", ca);
    CertificatePair host2 = makeClientPair(dir.path(), "host2", "/O=Fleet/CN=host-2", ca);
    CertificatePair foreign = makeClientPair(dir.path(), "foreign", "/O=Fleet/CN=host-1", otherCa);
    CertificatePair expired =
        makeClientPair(dir.path(), "expired", "/O=Fleet/CN=host-1", ca, 1, ::time(nullptr) - 3 * kDay);
    CertificatePair early =
        makeClientPair(dir.path(), "early", "/O=Fleet/CN=host-1", ca, 2, ::time(nullptr) + 3 * kDay);
    std::string loneKey = makeLoneKey(dir.path(), "lone");
    std::string encrypted = encryptedKey(dir.path(), "encrypted", host1, kKeyPassword);
};

const Certificates& certificates() {
    static const std::unique_ptr<Certificates> made = std::make_unique<Certificates>();
    return *made;
}

class ClientCertE2eTest : public FaultE2eTest {
protected:
    std::vector<std::string> serverOptions() const override {
        const Certificates& c = certificates();
        return {"--tls-cert",  c.server.certificateFile, "--tls-key", c.server.keyFile,
                "--client-ca", c.ca.certificateFile};
    }

    std::string certFile() const { return (instance() / "etc" / "host.pem").string(); }
    std::string keyFile() const { return (instance() / "etc" / "host.key").string(); }

    // Puts a pair where the agent reads it: each file written beside its place and
    // renamed over it, as a renewing tool does, with the modes given. An empty key:
    // none is there.
    void placePair(const std::string& certificate, const std::string& key, fs::perms keyMode = fs::perms(0600),
                   fs::perms certMode = fs::perms(0644)) {
        fs::create_directories(instance() / "etc");
        if (key.empty()) fs::remove(keyFile());
        for (const auto& [from, to] : {std::make_pair(certificate, certFile()), std::make_pair(key, keyFile())}) {
            if (from.empty()) continue;
            const std::string partial = to + ".new";
            fs::copy_file(from, partial, fs::copy_options::overwrite_existing);
            fs::permissions(partial, to == keyFile() ? keyMode : certMode);
            fs::rename(partial, to);
        }
    }

    void startTlsAgent(bool withPair, const std::string& keyPassword = "") {
        AgentOptions options;
        options.settings = {{"url", "https://" + serverAddress() + "/"},
                            {"useCA", "1"},
                            {"caPath", certificates().ca.certificateFile}};
        if (withPair) {
            options.settings.push_back({"clientCert", certFile()});
            options.settings.push_back({"clientKey", keyFile()});
            if (!keyPassword.empty()) options.settings.push_back({"clientKeyPassword", keyPassword});
        }
        ASSERT_NO_FATAL_FAILURE(startAgent(options));
    }

    // The server's records of one interface since the case began.
    std::vector<Json::Value> recent(const std::string& interfaceName) const {
        std::vector<Json::Value> found;
        const std::vector<Json::Value> all = records();
        for (size_t i = since_; i < all.size(); ++i) {
            if (all[i]["interface"].asString() == interfaceName) found.push_back(all[i]);
        }
        return found;
    }
    void beginCase() { since_ = records().size(); }
    // The server's CheckModules records since the case began that came with this subject.
    size_t pollsAs(const std::string& subject) const {
        size_t count = 0;
        for (const Json::Value& record : recent("CheckModules")) count += record["clientSubject"].asString() == subject;
        return count;
    }
    bool serverRefused(const std::string& why) const {
        return waitUntil([&] {
            for (const Json::Value& record : recent("tls")) {
                if (record["refusal"].asString() == why) return true;
            }
            return false;
        });
    }

private:
    size_t since_ = 0;
};

TEST_F(ClientCertE2eTest, AGoodPairIsAcceptedAndItsSubjectRecorded) {
    placePair(certificates().host1.certificateFile, certificates().host1.keyFile);
    ASSERT_NO_FATAL_FAILURE(startTlsAgent(true));
    ASSERT_TRUE(waitForLog("check modules succ.")) << diagnostics();
    EXPECT_TRUE(waitUntil([&] { return pollsAs("CN=host-1,O=Fleet") >= 1; })) << diagnostics();
    // The start-up report went with it as well.
    ASSERT_FALSE(requests("SendLogs").empty());
    EXPECT_EQ("CN=host-1,O=Fleet", requests("SendLogs")[0]["clientSubject"].asString());
    EXPECT_TRUE(
        containsInOrder(agentLog(), {"client certificate in use: subject CN=host-1,O=Fleet, issuer CN=fleet-ca, "
                                     "valid until "}))
        << diagnostics();
    EXPECT_TRUE(recent("tls").empty()) << diagnostics();
    // status.json names it.
    ASSERT_TRUE(waitUntil([&] {
        return readFile(instance() / "status.json").find("\"clientCertificate\"") != std::string::npos;
    })) << diagnostics();
    Json::Value status;
    std::istringstream(readFile(instance() / "status.json")) >> status;
    const Json::Value& certificate = status["clientCertificate"];
    EXPECT_TRUE(certificate["inUse"].asBool());
    EXPECT_EQ("CN=host-1,O=Fleet", certificate["subject"].asString());
    EXPECT_EQ("CN=fleet-ca", certificate["issuer"].asString());
    // Made for two days a moment ago.
    EXPECT_NEAR(static_cast<double>(::time(nullptr) + 2 * kDay), static_cast<double>(certificate["notAfter"].asInt64()),
                300.0);
}

// An encrypted key is opened with clientKeyPassword, which never shows.
TEST_F(ClientCertE2eTest, AnEncryptedKeyIsOpenedWithClientKeyPassword) {
    placePair(certificates().host1.certificateFile, certificates().encrypted);
    ASSERT_NO_FATAL_FAILURE(startTlsAgent(true, kKeyPassword));
    ASSERT_TRUE(waitUntil([&] { return pollsAs("CN=host-1,O=Fleet") >= 1; })) << diagnostics();
    EXPECT_TRUE(waitForLog("clientKeyPassword=\"***\"")) << diagnostics();
    EXPECT_EQ(std::string::npos, agentLog().find(kKeyPassword)) << diagnostics();
}

// A package at the control server's own address is fetched with the pair too: the
// server requires it on its whole port.
TEST_F(ClientCertE2eTest, APackageFromTheControlServerIsFetchedWithThePair) {
    placePair(certificates().host1.certificateFile, certificates().host1.keyFile);
    writeState({stateEntry(1, 101, 1, "sample", modulePath("sample"), "sample-module.sh")});
    ASSERT_NO_FATAL_FAILURE(startTlsAgent(true));
    ASSERT_TRUE(waitForReports(101, 1)) << diagnostics();
    EXPECT_EQ(0, para(reports(101)[0])["status"].asInt()) << diagnostics();
    const std::vector<Json::Value> packages = recent("package");
    ASSERT_FALSE(packages.empty()) << diagnostics();
    EXPECT_EQ("CN=host-1,O=Fleet", packages[0]["clientSubject"].asString());
    EXPECT_TRUE(recent("tls").empty()) << diagnostics();
}

// Each pair that cannot be used: the agent's own line where it can tell, the
// server's refusal where only the handshake shows it. No exchange gets through.
TEST_F(ClientCertE2eTest, EachUnusablePairIsRefusedWithItsOwnText) {
    const Certificates& c = certificates();
    struct Case {
        const char* name;
        std::string certificate;  // empty: no clientCert setting
        std::string key;
        fs::perms keyMode;
        std::string keyPassword;
        std::string agentLine;  // empty: none of the agent's own
        std::string serverWhy;
        bool rootOnly;
        fs::perms certMode = fs::perms(0644);
    };
    const Case cases[] = {
        {"no certificate", "", "", fs::perms(0600), "", "", "no client certificate", false},
        {"another CA", c.foreign.certificateFile, c.foreign.keyFile, fs::perms(0600), "", "",
         "client certificate refused: unable to get local issuer certificate", false},
        {"expired", c.expired.certificateFile, c.expired.keyFile, fs::perms(0600), "",
         "client certificate refused: the certificate expired on ", "no client certificate", false},
        {"not yet valid", c.early.certificateFile, c.early.keyFile, fs::perms(0600), "",
         "client certificate refused: the certificate is not valid before ", "no client certificate", false},
        {"a key of another certificate", c.host1.certificateFile, c.loneKey, fs::perms(0600), "",
         "client certificate refused: the key does not match the certificate; the exchanges go without one",
         "no client certificate", false},
        {"a key other users can read", c.host1.certificateFile, c.host1.keyFile, fs::perms(0644), "",
         "/etc/host.key is not safe: it can be read by other users; the exchanges go without one",
         "no client certificate", true},
        {"a certificate other users can write", c.host1.certificateFile, c.host1.keyFile, fs::perms(0600), "",
         "/etc/host.pem is not safe: ", "no client certificate", true, fs::perms(0666)},
        {"a key file that is missing", c.host1.certificateFile, "", fs::perms(0600), "",
         "/etc/host.key cannot be read; the exchanges go without one", "no client certificate", false},
        {"an encrypted key and another password", c.host1.certificateFile, c.encrypted, fs::perms(0600),
         "not-the-key-password",
         "client certificate refused: the key is not a PEM private key, or clientKeyPassword does not open it; the "
         "exchanges go without one",
         "no client certificate", false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        if (each.rootOnly && ::geteuid() != 0) continue;
        beginCase();
        if (!each.certificate.empty()) placePair(each.certificate, each.key, each.keyMode, each.certMode);
        ASSERT_NO_FATAL_FAILURE(startTlsAgent(!each.certificate.empty(), each.keyPassword));
        EXPECT_TRUE(serverRefused(each.serverWhy)) << diagnostics();
        // The poll fails at the handshake: libcurl reads the server's alert.
        EXPECT_TRUE(waitForLog("check modules error: ")) << diagnostics();
        if (!each.agentLine.empty()) {
            EXPECT_TRUE(waitForLog(each.agentLine)) << diagnostics();
        }
        EXPECT_TRUE(recent("CheckModules").empty()) << diagnostics();
        stopAgent(SIGTERM);
        fs::remove(instance() / "logs" / "brimlock.log");
    }
}

// A renewing tool replaces the files while the agent runs: the next exchange uses
// the new pair, without a restart; a replacement that cannot be used is refused
// with one line and the pair in use goes on.
TEST_F(ClientCertE2eTest, APairReplacedWhileTheAgentRunsIsUsedAndABrokenOneKeepsTheOld) {
    const Certificates& c = certificates();
    placePair(c.host1.certificateFile, c.host1.keyFile);
    ASSERT_NO_FATAL_FAILURE(startTlsAgent(true));
    ASSERT_TRUE(waitUntil([&] { return pollsAs("CN=host-1,O=Fleet") >= 1; })) << diagnostics();

    placePair(c.host2.certificateFile, c.host2.keyFile);
    ASSERT_TRUE(waitUntil([&] { return pollsAs("CN=host-2,O=Fleet") >= 1; })) << diagnostics();
    EXPECT_TRUE(waitForLog("client certificate in use: subject CN=host-2,O=Fleet")) << diagnostics();

    // Only the key changes, to one of no certificate. (Above, an exchange between the
    // two renames may have refused the half-replaced pair once, naming host-1 as the
    // one that stays.)
    const std::string keeps =
        "client certificate refused: the key does not match the certificate; the one in use "
        "(subject CN=host-2,O=Fleet, valid until ";
    placePair(c.host2.certificateFile, c.loneKey);
    ASSERT_TRUE(waitForLog(keeps)) << diagnostics();
    const size_t polls = pollsAs("CN=host-2,O=Fleet");
    ASSERT_TRUE(waitUntil([&] { return pollsAs("CN=host-2,O=Fleet") >= polls + 2; })) << diagnostics();
    // One line for the broken pair, however many exchanges follow it.
    EXPECT_EQ(1u, countOf(agentLog(), keeps)) << diagnostics();
    EXPECT_EQ(0u, pollsAs("")) << diagnostics();
}

}  // namespace
