#include "client/client_fixture.h"

#include <exception>
#include <regex>

#include "client/host_identity.h"
#include "client/json_text.h"
#include "log/secret.h"

void streamEndlessBody(httplib::Response& response, const std::shared_ptr<size_t>& sent) {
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
    // As the Agent does with its settings' password.
    setSecret(kTestPassword);
    metadata_.answer("GET", "/latest/meta-data/uuid", kTestUuid, 200, "text/plain");
}

ClientTest::~ClientTest() {
    resetHostIdentityForTests();
    setSecret("");
    expectNoPassword(logText(), "the log");
}

ClientSettings ClientTest::httpSettings() const {
    ClientSettings settings;
    settings.url = control_.url("/brimlock");
    settings.reportUrl = settings.url;
    settings.password = kTestPassword;
    settings.transfer.timeout = 10;
    settings.osType = 8;
    settings.metadataHost = metadata_.hostAndPort();
    return settings;
}

ClientSettings ClientTest::httpsSettings(const LoopbackServer& tlsServer) const {
    ClientSettings settings = httpSettings();
    settings.url = tlsServer.url("/brimlock");
    settings.reportUrl = settings.url;
    settings.isHttps = true;
    settings.transfer.useCA = 1;
    settings.transfer.caPath = testCertificates().caFile;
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

std::unique_ptr<LoopbackServer> startTlsServer() {
    const TestCertificates& certificates = testCertificates();
    return std::make_unique<LoopbackServer>(certificates.serverCertFile, certificates.serverKeyFile);
}

const std::vector<AnswerCase> kAnswers = {
    {"accepted", "{\"returnCode\":0}", 200, Outcome::kSuccess},
    {"empty object", "{}", 200, Outcome::kSuccess},
    {"null document", "null", 200, Outcome::kSuccess},
    {"HTTP 500 with returnCode 0", "{\"returnCode\":0}", 500, Outcome::kSuccess},
    {"refused", "{\"returnCode\":3,\"returnMsg\":\"denied\"}", 200, Outcome::kRefusal},
    {"returnCode as a string", "{\"returnCode\":\"0\"}", 200, Outcome::kException},
    {"array", "[{\"returnCode\":0}]", 200, Outcome::kException},
    {"empty body", "", 200, Outcome::kNoAnswer},
    {"HTML page", "<html><body>Internal Server Error</body></html>", 500, Outcome::kNoAnswer},
    {"NUL byte before the document", std::string("\0{}", 3), 200, Outcome::kNoAnswer},
};

std::string readingError(const std::string& body) {
    try {
        Json::Value answer;
        parseJson(body, answer);
        answer["returnCode"].asInt();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

std::string resetStateOutput(const AnswerCase& answer) {
    switch (answer.outcome) {
        case Outcome::kSuccess:
            return "reset state succ.\n";
        case Outcome::kNoAnswer:
            return "reset state error: received from http fail.\n";
        case Outcome::kRefusal:
            return "reset state error, retcode : 3, msg : denied.\n";
        case Outcome::kException:
            return "reset state error, got a invalid response: " + answer.body +
                   ", exception: " + readingError(answer.body) + ".\n";
    }
    return "";
}
