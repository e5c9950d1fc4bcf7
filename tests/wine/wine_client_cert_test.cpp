// The Windows agent's client certificate under Wine: a PFX file (clientCert, with
// clientKeyPassword) read through CryptoAPI and presented through Schannel to the
// development server that requires a certificate of the test CA (--client-ca).
// useCA stays 0: Wine refuses the server's certificate with the test CA as caPath
// (see wine_https_test.cpp), which says nothing about the client's side.

#include <filesystem>
#include <memory>
#include <string>

#include "support/client_certificates.h"
#include "support/run_command.h"
#include "wine/wine_fixture.h"

namespace fs = std::filesystem;

namespace {

const char* const kPfxPassword = "pfx-Pw-4k";

struct PfxCertificates {
    TempDir dir;
    CertificateAuthority ca = makeAuthority(dir.path(), "fleet-ca");
    CertificatePair server = makeServerPair(dir.path(), ca);
    // RSA: Wine's PFX import takes no EC key (ERROR_INSUFFICIENT_BUFFER, 122).
    CertificatePair host = makeClientPair(dir.path(), "host", "/O=Fleet/CN=host-1", ca, 2, 0, true);
    std::string pfx = exported(host, "host");

    // A PFX file in the forms Windows' own import takes (3DES, SHA-1 MAC), not
    // OpenSSL 3's default AES and PBKDF2.
    std::string exported(const CertificatePair& pair, const std::string& name) const {
        std::string file = (dir.path() / (name + ".pfx")).string();
        const CommandRun run = runCommand(
            "openssl pkcs12 -export -in " + shellQuote(pair.certificateFile) + " -inkey " + shellQuote(pair.keyFile) +
            " -certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-3DES "
            "-macalg sha1 -passout " +
            shellQuote(std::string("pass:") + kPfxPassword) + " -out " + shellQuote(file) + " 2>&1");
        if (run.status != 0) throw std::runtime_error("openssl pkcs12 failed: " + run.out);
        return file;
    }
};

const PfxCertificates& certificates() {
    static const std::unique_ptr<PfxCertificates> made = std::make_unique<PfxCertificates>();
    return *made;
}

class WineClientCertTest : public WineAgentTest {
protected:
    std::vector<std::string> serverOptions() const override {
        const PfxCertificates& c = certificates();
        return {"--tls-cert",  c.server.certificateFile, "--tls-key", c.server.keyFile,
                "--client-ca", c.ca.certificateFile};
    }
    bool logged(const std::string& text) const {
        return waitUntil([&] { return agentLog().find(text) != std::string::npos; });
    }
};

TEST_F(WineClientCertTest, APfxFileIsReadAndPresentedThroughSchannel) {
    AgentOptions options;
    options.settings = {{"url", "https://" + serverAddress() + "/"},
                        {"useCA", "0"},
                        {"clientCert", windowsPath(certificates().pfx)},
                        {"clientKeyPassword", kPfxPassword}};
    ASSERT_NO_FATAL_FAILURE(startAgent(options));
    ASSERT_TRUE(logged("client certificate in use: subject CN=host-1, O=Fleet, issuer CN=fleet-ca, valid until "))
        << diagnostics();
    ASSERT_TRUE(logged("check modules succ.")) << diagnostics();
    ASSERT_FALSE(requests("CheckModules").empty());
    EXPECT_EQ("CN=host-1,O=Fleet", requests("CheckModules")[0]["clientSubject"].asString());
    EXPECT_TRUE(requests("tls").empty()) << diagnostics();
}

// A PFX file that its password does not open is refused before any exchange, and
// the exchanges go without a certificate, which the server refuses.
TEST_F(WineClientCertTest, APfxFileItsPasswordDoesNotOpenIsRefused) {
    AgentOptions options;
    options.settings = {{"url", "https://" + serverAddress() + "/"},
                        {"useCA", "0"},
                        {"clientCert", windowsPath(certificates().pfx)},
                        {"clientKeyPassword", "not-the-password"}};
    ASSERT_NO_FATAL_FAILURE(startAgent(options));
    ASSERT_TRUE(logged("client certificate refused: the PFX file cannot be opened (error ")) << diagnostics();
    ASSERT_TRUE(logged("): clientKeyPassword does not open it, or it is damaged; the exchanges go without one"))
        << diagnostics();
    ASSERT_TRUE(waitUntil([&] {
        for (const Json::Value& record : requests("tls")) {
            if (record["refusal"].asString() == "no client certificate") return true;
        }
        return false;
    })) << diagnostics();
    EXPECT_TRUE(requests("CheckModules").empty()) << diagnostics();
    EXPECT_EQ(std::string::npos, agentLog().find("not-the-password"));
}

}  // namespace
