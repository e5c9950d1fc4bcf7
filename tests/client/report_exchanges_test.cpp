#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>

#include "client/client_fixture.h"
#include "client/host_identity.h"
#include "client/json_text.h"
#include "client/reset_state.h"
#include "client/send_logs.h"
#include "log/quoted_text.h"
#include "log/secret.h"
#include "log/status_message.h"

namespace {

class ReportTest : public ClientTest {
protected:
    ReportTest() { setStatusMessage(""); }

    // The request body as the log shows it: the password value empty.
    static std::string withoutPassword(std::string body) {
        const std::string sent = std::string("\"password\":\"") + kTestPassword + "\"";
        size_t at = body.find(sent);
        if (at != std::string::npos) body.replace(at, sent.size(), "\"password\":\"\"");
        return body;
    }

    // The one POST the control server received.
    std::string onlyPostBody() {
        auto requests = posts(control_);
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? std::string() : requests[0].body;
    }

    std::string runResetState(const ClientSettings& settings) {
        testing::internal::CaptureStdout();
        resetState(settings);
        std::string out = testing::internal::GetCapturedStdout();
        expectNoPassword(out, "standard output");
        return out;
    }

    const ModuleInfo startup_{6, 12, 0, "", "", "", ""};
};

std::string escapedUuid() { return "i-0123456789abcdef\\n"; }

// Now, the first second that no longer fits 32 bits (2038-01-19 03:14:08 UTC), and 2100.
const char* const kWireTimes[] = {"1712345678", "2147483648", "4102444800"};

TEST_F(ReportTest, SendLogsPostsTheStatusRecordInWireOrder) {
    setStatusMessage("execute C:\\mods\\a\\admin\\uninstall.bat, ret = 127. \"quoted\"");
    control_.answer("POST", "/brimlock", "{\"returnCode\":0}");
    const ModuleInfo module{17, 41, 0, "a", "C:\\mods\\a", "", ""};

    for (const std::string time : kWireTimes) {
        SCOPED_TRACE(time);
        control_.clearRequests();
        hooks_.setTime(std::stoll(time));
        sendLogs(httpSettings(), module, -2);
        EXPECT_EQ(onlyPostBody(),
                  "{\"callee\":\"brimlock_server\",\"caller\":\"win_brimlock_agent\",\"eventId\":" + time +
                      ",\"interface\":{\"interfaceName\":\"SendLogs\",\"para\":{\"fileId\":41,\"mac\":\"" +
                      getMacAddress() +
                      "\",\"moduleId\":17,"
                      "\"msg\":\"execute C:\\\\mods\\\\a\\\\admin\\\\uninstall.bat, ret = 127. \\\"quoted\\\"\","
                      "\"osType\":8,\"status\":-2,\"timestamp\":" +
                      time + ",\"uuid\":\"" + escapedUuid() +
                      "\"}},\"password\":\"S3cr3t-Pw0d\",\"timestamp\":" + time + ",\"version\":\"v1.0.1\"}\n");
    }
    EXPECT_STREQ(statusMessage(), "execute C:\\mods\\a\\admin\\uninstall.bat, ret = 127. \"quoted\"")
        << "SendLogs must not change StatusMessage";
}

// The message goes out as UTF-8, and a short password takes no letter out of the
// agent's own words, neither on the wire nor in the log.
TEST_F(ReportTest, TheMessageGoesOutAsUtf8AndAsTheAgentWroteIt) {
    const struct {
        const char* password;
        std::string message;
        std::string sent;  // msg as the body carries it
    } cases[] = {
        {"a", "blagent starting.", "blagent starting."},
        {"1", "execute C:\\m\\x.bat, ret = 1.", "execute C:\\\\m\\\\x.bat, ret = 1."},
        {kTestPassword, "backup C:\\Caf\xE9 ab failed.", "backup C:\\\\Caf\\ufffd ab failed."},
    };
    // A uuid without those letters and digits: it is the metadata service's text and
    // would be masked in the log.
    metadata_.answer("GET", "/latest/meta-data/uuid", "i-feed", 200, "text/plain");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        std::filesystem::remove(dir_.path() / "logs" / "brimlock.log");
        control_.clearRequests();
        control_.answer("POST", "/brimlock", "{}");
        ClientSettings settings = httpSettings();
        settings.password = c.password;
        setSecret(c.password);
        setStatusMessage(c.message.c_str());
        sendLogs(settings, startup_, 0);
        setSecret(kTestPassword);
        const std::string body = onlyPostBody();
        EXPECT_NE(body.find(",\"msg\":\"" + c.sent + "\","), std::string::npos) << body;
        EXPECT_NE(body.find("\"caller\":\"win_brimlock_agent\""), std::string::npos) << body;
        auto entries = logEntries(logText());
        ASSERT_EQ(entries.size(), 1u);
        const std::string shown = "\"password\":\"" + std::string(c.password) + "\"";
        std::string logged = body;
        logged.replace(logged.find(shown), shown.size(), "\"password\":\"\"");
        EXPECT_EQ(entries[0].second, "send logs succ, data: " + logged + ".\n");
    }
}

TEST_F(ReportTest, ResetStatePostsOnlyTheIdentityAndATimestamp) {
    control_.answer("POST", "/brimlock", "{}");

    for (const std::string time : kWireTimes) {
        SCOPED_TRACE(time);
        control_.clearRequests();
        hooks_.setTime(std::stoll(time));
        EXPECT_EQ(runResetState(httpSettings()), "reset state succ.\n");
        EXPECT_EQ(onlyPostBody(),
                  "{\"callee\":\"brimlock_server\",\"caller\":\"win_brimlock_agent\",\"eventId\":" + time +
                      ",\"interface\":{\"interfaceName\":\"ResetState\",\"para\":{\"mac\":\"" + getMacAddress() +
                      "\",\"timestamp\":" + time + ",\"uuid\":\"" + escapedUuid() +
                      "\"}},\"password\":\"S3cr3t-Pw0d\",\"timestamp\":" + time + ",\"version\":\"v1.0.1\"}\n");
    }
    EXPECT_EQ(logText(), "") << "ResetState writes nothing to the log";
}

TEST_F(ReportTest, SendLogsLogsEachOutcomeWithItsText) {
    const ClientSettings settings = httpSettings();
    for (const AnswerCase& c : kAnswers) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir_.path() / "logs" / "brimlock.log");
        control_.clearRequests();
        control_.answer("POST", "/brimlock", c.body, c.status);
        setStatusMessage("install succ.");

        sendLogs(settings, startup_, 0);

        std::string level = "ERROR";
        std::string text;
        switch (c.outcome) {
            case Outcome::kSuccess:
                level = "INFO";
                text = "send logs succ, data: " + withoutPassword(onlyPostBody()) + ".\n";
                break;
            case Outcome::kNoAnswer:
                text = "send logs error: received from http fail.\n";
                break;
            case Outcome::kRefusal:
                text = "send logs error, retcode : 3, msg : denied.\n";
                break;
            case Outcome::kException:
                text = "send logs error, got a invalid response: " + c.body + ", exception: " + readingError(c.body) +
                       ".\n";
                break;
        }
        auto entries = logEntries(logText());
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].first, level);
        EXPECT_EQ(entries[0].second, text);
    }
}

TEST_F(ReportTest, ResetStatePrintsEachOutcomeWithItsText) {
    const ClientSettings settings = httpSettings();
    for (const AnswerCase& c : kAnswers) {
        SCOPED_TRACE(c.name);
        control_.answer("POST", "/brimlock", c.body, c.status);
        EXPECT_EQ(runResetState(settings), resetStateOutput(c));
    }
    EXPECT_EQ(logText(), "");
}

// A server's texts reach the log and the console on one line, without the password
// it quotes, and cut after 4 KiB, however long the answer.
TEST_F(ReportTest, ServerTextsAreShownOnOneLineMaskedAndCut) {
    const ClientSettings settings = httpSettings();
    const std::string forged = "\n[2026-01-01 00:00:00][INFO] install succ.\x1b]0;t\x07\x1b[2J";
    const std::string shownForged = "\\x0A[2026-01-01 00:00:00][INFO] install succ.\\x1B]0;t\\x07\\x1B[2J";
    const std::string tail(100000, 'x');
    Json::Value refusal;
    refusal["returnCode"] = 5;
    refusal["returnMsg"] = forged + " " + kTestPassword + tail;
    const std::string refusalBody = toCompactJson(refusal);
    const size_t shownTail = kQuotedTextLimit - shownForged.size() - 4;
    const std::string shownMsg = shownForged + " ***" + tail.substr(0, shownTail) + "...[" +
                                 std::to_string(tail.size() - shownTail) + " more bytes]";
    // A returnCode that is a text: the whole body is quoted in the exception line.
    const std::string invalidBody = "{\"returnCode\":\"" + std::string(kTestPassword) + "\\n\"}\n";
    const std::string shownInvalid = "{\"returnCode\":\"***\\n\"}\\x0A";

    control_.answer("POST", "/brimlock", refusalBody);
    sendLogs(settings, startup_, 0);
    control_.answer("POST", "/brimlock", invalidBody);
    sendLogs(settings, startup_, 0);
    // Two entries, two lines: the forged header stays inside the first one.
    const std::string log = logText();
    ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    const size_t second = log.find('\n') + 1;
    const size_t header = std::string("[2026-01-01 00:00:00][ERROR] ").size();
    EXPECT_EQ(log.substr(header, second - header), "send logs error, retcode : 5, msg : " + shownMsg + ".\n");
    EXPECT_EQ(log.substr(second + header), "send logs error, got a invalid response: " + shownInvalid +
                                               ", exception: " + readingError(invalidBody) + ".\n");

    control_.answer("POST", "/brimlock", refusalBody);
    EXPECT_EQ(runResetState(settings), "reset state error, retcode : 5, msg : " + shownMsg + ".\n");
    control_.answer("POST", "/brimlock", invalidBody);
    EXPECT_EQ(runResetState(settings), "reset state error, got a invalid response: " + shownInvalid +
                                           ", exception: " + readingError(invalidBody) + ".\n");
}

TEST_F(ReportTest, TransferFailuresShowLibcurlsText) {
    ClientSettings settings = httpSettings();
    settings.reportUrl = "http://127.0.0.1:" + std::to_string(closedPort()) + "/brimlock";
    const std::string error = curl_easy_strerror(CURLE_COULDNT_CONNECT);

    EXPECT_EQ(runResetState(settings), "reset state fail, error: " + error + ".\n");

    sendLogs(settings, startup_, 0);
    auto entries = logEntries(logText());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, "ERROR");
    const std::string prefix = "send logs fail, data: {\"callee\":\"brimlock_server\"";
    EXPECT_EQ(entries[0].second.rfind(prefix, 0), 0u) << entries[0].second;
    EXPECT_NE(entries[0].second.find("\"password\":\"\","), std::string::npos) << entries[0].second;
    const std::string suffix = "\"version\":\"v1.0.1\"}\n, error: " + error + ".\n";
    ASSERT_GE(entries[0].second.size(), suffix.size());
    EXPECT_EQ(entries[0].second.substr(entries[0].second.size() - suffix.size()), suffix);
}

// An answer padded with blanks to the given size.
std::string answerOfSize(size_t size) {
    std::string body = "{\"returnCode\":0}";
    body.resize(size, ' ');
    return body;
}

TEST_F(ReportTest, ReportAnswersAreTakenUpTo1MiB) {
    const std::string error = curl_easy_strerror(CURLE_WRITE_ERROR);
    control_.answer("POST", "/brimlock", answerOfSize(kMaxReportAnswerSize));
    EXPECT_EQ(runResetState(httpSettings()), "reset state succ.\n");
    sendLogs(httpSettings(), startup_, 0);
    control_.answer("POST", "/brimlock", answerOfSize(kMaxReportAnswerSize + 1));
    EXPECT_EQ(runResetState(httpSettings()), "reset state fail, error: " + error + ".\n");
    sendLogs(httpSettings(), startup_, 0);

    auto entries = logEntries(logText());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].second.rfind("send logs succ, data: ", 0), 0u) << entries[0].second;
    const std::string failed = ", error: " + error + ".\n";
    EXPECT_EQ(entries[1].second.rfind("send logs fail, data: ", 0), 0u) << entries[1].second;
    ASSERT_GE(entries[1].second.size(), failed.size());
    EXPECT_EQ(entries[1].second.substr(entries[1].second.size() - failed.size()), failed);
}

TEST_F(ReportTest, InitFailureTexts) {
    SendLogsReporter().initFailure();
    auto entries = logEntries(logText());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, "ERROR");
    EXPECT_EQ(entries[0].second, "send logs error: curl_easy_init() fail.\n");

    testing::internal::CaptureStdout();
    ResetStateReporter().initFailure();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "reset state error: curl_easy_init() fail.\n");
}

TEST_F(ReportTest, WithoutUuidNothingIsSentAndTheProcessEnds) {
    control_.answer("POST", "/brimlock", "{}");
    metadata_.answer("GET", "/latest/meta-data/uuid", "", 200, "text/plain");
    EXPECT_THROW(sendLogs(httpSettings(), startup_, 0), ExitRequested);
    testing::internal::CaptureStdout();
    EXPECT_THROW(resetState(httpSettings()), ExitRequested);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(posts(control_).empty());
}

TEST_F(ReportTest, ReportsOfAnHttpsUrlTravelOverVerifiedTls) {
    auto tls = startTlsServer();
    tls->answer("POST", "/brimlock", "{}");
    ClientSettings settings = httpsSettings(*tls);

    setStatusMessage("blagent starting.");
    sendLogs(settings, startup_, 0);
    EXPECT_EQ(runResetState(settings), "reset state succ.\n");
    auto requests = posts(*tls);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].body.find("\"interfaceName\":\"SendLogs\""), std::string::npos);
    EXPECT_NE(requests[1].body.find("\"interfaceName\":\"ResetState\""), std::string::npos);

    // The reports use the configured trust anchors: without them the server is refused.
    tls->clearRequests();
    settings.transfer.useCA = 0;
    settings.transfer.caPath.clear();
    EXPECT_EQ(runResetState(settings).rfind("reset state fail, error: ", 0), 0u);
    EXPECT_TRUE(posts(*tls).empty());
}

TEST_F(ReportTest, PasswordReachesNeitherTheConsoleNorStatusMessage) {
    // Without logs/ every entry goes to standard error.
    std::filesystem::remove_all(dir_.path() / "logs");
    ClientSettings settings = httpSettings();
    setStatusMessage("blagent starting.");
    testing::internal::CaptureStderr();
    control_.answer("POST", "/brimlock", "{}");
    sendLogs(settings, startup_, 0);
    control_.answer("POST", "/brimlock", "{\"returnCode\":\"x\"}");
    sendLogs(settings, startup_, 0);
    settings.reportUrl = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
    sendLogs(settings, startup_, 0);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("send logs succ, data: "), std::string::npos) << console;
    EXPECT_NE(console.find("send logs fail, data: "), std::string::npos) << console;
    expectNoPassword(console, "standard error");
    expectNoPassword(statusMessage(), "StatusMessage");
    ASSERT_EQ(posts(control_).size(), 2u);
    EXPECT_NE(posts(control_)[0].body.find(kTestPassword), std::string::npos) << "the server gets the password";
}

}  // namespace
