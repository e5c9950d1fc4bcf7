#include "client/client_fixture.h"

#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "client/host_identity.h"

namespace {

// libcurl's process-wide initialisation, once for the test program as runAgent
// does it once for the agent.
class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK); }
};

[[maybe_unused]] ::testing::Environment* const curlEnvironment =
    ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

// Signs the certificate's request again with the CA, with its extensions.
void signWithExtensions(const std::string& certificateFile, const std::string& subjectAltName) {
    namespace fs = std::filesystem;
    const fs::path certificate(certificateFile);
    const fs::path dir = certificate.parent_path();
    const fs::path extensions = dir / (certificate.stem().string() + ".ext");
    if (!readFile(extensions).empty()) return;
    std::ofstream(extensions) << "subjectAltName=" << subjectAltName << "\nbasicConstraints=CA:FALSE\n";
    const std::string command = "openssl x509 -req -in " + (dir / (certificate.stem().string() + ".csr")).string() +
                                " -CA " + (dir / "ca.pem").string() + " -CAkey " + (dir / "ca.key").string() +
                                " -CAcreateserial -days 2 -sha256 -extfile " + extensions.string() + " -out " +
                                certificateFile + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not sign " << certificateFile;
}

}  // namespace

const TestCertificates& clientCertificates() {
    // The shared helper writes its extension files empty, so its server certificates
    // name no host and every verification against them fails; sign them again.
    static const TestCertificates& certificates = []() -> const TestCertificates& {
        const TestCertificates& shared = testCertificates();
        signWithExtensions(shared.serverCertFile, "IP:127.0.0.1,DNS:localhost");
        signWithExtensions(shared.otherCertFile, "DNS:other.invalid");
        return shared;
    }();
    return certificates;
}

void streamEndlessBody(httplib::Response& response, std::shared_ptr<size_t> sent) {
    response.set_chunked_content_provider("text/plain", [sent](size_t, httplib::DataSink& sink) {
        static const std::string chunk(1 << 20, ' ');
        if (*sent >= 80u * chunk.size()) {
            sink.done();
            return true;
        }
        *sent += chunk.size();
        return sink.write(chunk.data(), chunk.size());
    });
}

void expectNoPassword(const std::string& text, const std::string& where) {
    EXPECT_EQ(text.find(kTestPassword), std::string::npos) << "the password shows in " << where << ": " << text;
}

std::vector<std::pair<std::string, std::string>> logEntries(const std::string& log) {
    static const std::regex header(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\]\[(INFO|ERROR)\] )");
    std::vector<std::smatch> headers;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), header); it != std::sregex_iterator(); ++it) {
        headers.push_back(*it);
    }
    std::vector<std::pair<std::string, std::string>> entries;
    for (size_t i = 0; i < headers.size(); ++i) {
        size_t start = static_cast<size_t>(headers[i].position() + headers[i].length());
        size_t end = i + 1 < headers.size() ? static_cast<size_t>(headers[i + 1].position()) : log.size();
        entries.emplace_back(headers[i][1].str(), log.substr(start, end - start));
    }
    return entries;
}

ClientTest::ClientTest() : cwd_(dir_.path()) {
    std::filesystem::create_directory(dir_.path() / "logs");
    resetHostIdentityForTests();
    metadata_.answer("GET", "/latest/meta-data/uuid", kTestUuid, 200, "text/plain");
}

ClientTest::~ClientTest() {
    resetHostIdentityForTests();
    expectNoPassword(logText(), "the log");
}

ClientSettings ClientTest::httpSettings() const {
    ClientSettings settings;
    settings.url = control_.url("/brimlock");
    settings.reportUrl = settings.url;
    settings.password = kTestPassword;
    settings.timeout = 10;
    settings.osType = 8;
    settings.metadataHost = metadata_.hostAndPort();
    return settings;
}

ClientSettings ClientTest::httpsSettings(const LoopbackServer& tlsServer) const {
    ClientSettings settings = httpSettings();
    settings.url = tlsServer.url("/brimlock");
    settings.reportUrl = settings.url;
    settings.isHttps = true;
    settings.useCA = 1;
    settings.caPath = clientCertificates().caFile;
    return settings;
}

std::string ClientTest::logText() const { return readFile(dir_.path() / "logs" / "brimlock.log"); }

std::vector<RecordedRequest> ClientTest::posts(const LoopbackServer& server) const {
    std::vector<RecordedRequest> result;
    for (const RecordedRequest& request : server.requests()) {
        if (request.method == "POST") result.push_back(request);
    }
    return result;
}

int refusingPort() {
    // A server that has run and stopped has closed its socket; one that was only
    // bound would leave it listening, and a connection would hang until the timeout.
    std::unique_ptr<LoopbackServer> probe = std::make_unique<LoopbackServer>();
    int port = probe->port();
    probe.reset();
    return port;
}

std::unique_ptr<LoopbackServer> startTlsServer() {
    const TestCertificates& certificates = clientCertificates();
    return std::make_unique<LoopbackServer>(certificates.serverCertFile, certificates.serverKeyFile);
}
