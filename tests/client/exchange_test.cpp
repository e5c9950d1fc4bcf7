#include "client/exchange.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "client/client_fixture.h"
#include "client/json_text.h"
#include "platform/clock.h"

namespace {

// Records the one outcome an exchange reports, with its values.
class RecordingReporter : public ExchangeReporter {
public:
    void initFailure() override { add("init failure"); }
    void transferFailure(const std::string& body, const char* error) override {
        loggedBody = body;
        add(std::string("transfer failure: ") + error);
    }
    void noAnswer() override { add("no answer"); }
    void refusal(int returnCode, const std::string& returnMsg) override {
        add("refusal: " + std::to_string(returnCode) + " " + returnMsg);
    }
    void exception(const std::string& body, const char* what) override {
        exceptionBody = body;
        exceptionWhat = what;
        add("exception");
    }
    void success(const std::string& body) override {
        loggedBody = body;
        add("success");
    }

    std::string outcome;  // every outcome reported, joined by "|"
    std::string loggedBody;
    std::string exceptionBody;
    std::string exceptionWhat;

private:
    void add(const std::string& text) { outcome += outcome.empty() ? text : "|" + text; }
};

class ExchangeTest : public ClientTest {
protected:
    ExchangeSpec exchangeFor(const std::string& url) {
        ExchangeSpec s;
        s.interfaceName = "SendLogs";
        s.url = url;
        s.buildPayload = [] {
            Json::Value payload(Json::nullValue);
            payload["uuid"] = "u";
            payload["fileId"] = 12;
            return payload;
        };
        s.reporter = &reporter_;
        return s;
    }

    RecordingReporter reporter_;
};

std::string curlText(CURLcode code) { return curl_easy_strerror(code); }

TEST_F(ExchangeTest, PostsTheEnvelopeAsOneCompactJsonLine) {
    hooks_.setTime(1700000000);
    control_.answer("POST", "/brimlock", "{}");
    ClientSettings settings = httpSettings();

    EXPECT_EQ(postEnvelope(settings, exchangeFor(settings.url)), 0);

    auto requests = posts(control_);
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& request = requests[0];
    EXPECT_EQ(request.path, "/brimlock");
    EXPECT_EQ(request.headers.count("Content-Type"), 1u);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
    EXPECT_EQ(request.body,
              "{\"callee\":\"brimlock_server\",\"caller\":\"win_brimlock_agent\",\"eventId\":1700000000,"
              "\"interface\":{\"interfaceName\":\"SendLogs\",\"para\":{\"fileId\":12,\"uuid\":\"u\"}},"
              "\"password\":\"S3cr3t-Pw0d\",\"timestamp\":1700000000,\"version\":\"v1.0.1\"}\n");
    EXPECT_EQ(reporter_.outcome, "success");
}

TEST_F(ExchangeTest, EventIdIsReadBeforeTimestampAndTheyDifferByAtMostOneSecond) {
    control_.answer("POST", "/brimlock", "{}");
    ClientSettings settings = httpSettings();

    int64_t tick = 5000;
    platform::setClockFunction([&tick] { return tick++; });
    postEnvelope(settings, exchangeFor(settings.url));
    hooks_.useRealTime();
    postEnvelope(settings, exchangeFor(settings.url));

    auto requests = posts(control_);
    ASSERT_EQ(requests.size(), 2u);
    Json::Value ticking, real;
    ASSERT_EQ(parseJson(requests[0].body, ticking), 0);
    ASSERT_EQ(parseJson(requests[1].body, real), 0);
    EXPECT_EQ(ticking["eventId"].asInt(), 5000);
    EXPECT_EQ(ticking["timestamp"].asInt(), 5001);
    int difference = real["timestamp"].asInt() - real["eventId"].asInt();
    EXPECT_GE(difference, 0);
    EXPECT_LE(difference, 1);
}

TEST_F(ExchangeTest, OnlyTheAnswerBodyDecidesTheOutcome) {
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string outcome;
        std::string exceptionBody;  // checked for the exception outcome
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"empty object", "{}", 200, "success", ""},
        {"null document", "null", 200, "success", ""},
        {"returnCode 0", "{\"returnCode\":0,\"returnMsg\":\"ignored\"}", 200, "success", ""},
        {"HTTP 500 with returnCode 0", "{\"returnCode\":0}", 500, "success", ""},
        {"refusal", "{\"returnCode\":7,\"returnMsg\":\"bad password\"}", 200, "refusal: 7 bad password", ""},
        {"refusal without message", "{\"returnCode\":-3}", 200, "refusal: -3 ", ""},
        {"refusal served with HTTP 503", "{\"returnCode\":1,\"returnMsg\":\"no\"}", 503, "refusal: 1 no", ""},
        {"returnCode as a string", "{\"returnCode\":\"0\"}", 200, "exception", "{\"returnCode\":\"0\"}"},
        {"returnMsg as an object", "{\"returnCode\":2,\"returnMsg\":{}}", 200, "exception",
         "{\"returnCode\":2,\"returnMsg\":{}}"},
        {"array", "[0,1]", 200, "exception", "[0,1]"},
        {"bare number", "0", 200, "exception", "0"},
        {"empty body", "", 200, "no answer", ""},
        {"HTML page", "<html><body>Bad Gateway</body></html>", 502, "no answer", ""},
        {"NUL before the document", "\0{\"returnCode\":0}"s, 200, "no answer", ""},
        {"NUL after an array", "[1]\0{}"s, 200, "exception", "[1]"},
    };
    ClientSettings settings = httpSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control_.answer("POST", "/brimlock", c.body, c.status);
        reporter_ = RecordingReporter();
        int result = postEnvelope(settings, exchangeFor(settings.url));
        EXPECT_EQ(reporter_.outcome, c.outcome);
        EXPECT_EQ(result, c.outcome == "success" ? 0 : -1);
        if (c.outcome == "exception") {
            EXPECT_EQ(reporter_.exceptionBody, c.exceptionBody);
            EXPECT_FALSE(reporter_.exceptionWhat.empty());
        }
    }
}

TEST_F(ExchangeTest, SuccessStepRunsOnAcceptedAnswersAndItsErrorsAreCaught) {
    control_.answer("POST", "/brimlock", "{\"returnCode\":0,\"returnData\":[{\"moduleId\":\"x\"}]}");
    ClientSettings settings = httpSettings();
    ExchangeSpec s = exchangeFor(settings.url);
    s.onSuccess = [](const Json::Value& answer) { answer["returnData"][0]["moduleId"].asInt(); };
    EXPECT_EQ(postEnvelope(settings, s), -1);
    EXPECT_EQ(reporter_.outcome, "exception");
    EXPECT_EQ(reporter_.exceptionBody, "{\"returnCode\":0,\"returnData\":[{\"moduleId\":\"x\"}]}");

    reporter_ = RecordingReporter();
    s.onSuccess = [](const Json::Value&) { throw std::runtime_error("disk full"); };
    EXPECT_EQ(postEnvelope(settings, s), -1);
    EXPECT_EQ(reporter_.outcome, "exception");
    EXPECT_EQ(reporter_.exceptionWhat, "disk full");

    reporter_ = RecordingReporter();
    int seen = 0;
    s.onSuccess = [&seen](const Json::Value& answer) { seen = static_cast<int>(answer["returnData"].size()); };
    EXPECT_EQ(postEnvelope(settings, s), 0);
    EXPECT_EQ(seen, 1);

    control_.answer("POST", "/brimlock", "{\"returnCode\":4}");
    reporter_ = RecordingReporter();
    seen = -1;
    EXPECT_EQ(postEnvelope(settings, s), -1);
    EXPECT_EQ(seen, -1) << "a refused answer must not reach the success step";
}

// A reporter that fails in turn, as it may when memory is exhausted.
class ThrowingReporter : public RecordingReporter {
public:
    void exception(const std::string& body, const char* what) override {
        RecordingReporter::exception(body, what);
        throw std::bad_alloc();
    }
};

TEST_F(ExchangeTest, NoExceptionLeavesTheExchange) {
    control_.answer("POST", "/brimlock", "{\"returnCode\":0}");
    ClientSettings settings = httpSettings();
    struct Case {
        const char* name;
        std::function<Json::Value()> buildPayload;
        std::function<void(const Json::Value&)> onSuccess;
        const char* what;
    };
    const Case cases[] = {
        {"payload out of memory", []() -> Json::Value { throw std::bad_alloc(); }, nullptr, "std::bad_alloc"},
        {"success step out of memory", nullptr, [](const Json::Value&) { throw std::bad_alloc(); }, "std::bad_alloc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool reporterThrows : {false, true}) {
            ThrowingReporter throwing;
            RecordingReporter recording;
            RecordingReporter& reporter = reporterThrows ? throwing : recording;
            ExchangeSpec s = exchangeFor(settings.url);
            if (c.buildPayload) s.buildPayload = c.buildPayload;
            s.onSuccess = c.onSuccess;
            s.reporter = &reporter;
            int result = 0;
            EXPECT_NO_THROW(result = postEnvelope(settings, s));
            EXPECT_EQ(result, -1);
            EXPECT_EQ(reporter.outcome, "exception");
            EXPECT_EQ(reporter.exceptionWhat, c.what);
            EXPECT_EQ(reporter.exceptionBody, c.buildPayload ? "" : "{\"returnCode\":0}");
        }
    }
}

TEST_F(ExchangeTest, TransferFailuresReportLibcurlsTextAndTheBodyWithoutPassword) {
    ClientSettings settings = httpSettings();
    settings.transfer.timeout = 1;
    control_.on("POST", "/slow", [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        response.set_content("{}", "application/json");
    });
    struct Case {
        const char* name;
        std::string url;
        CURLcode code;
    };
    const Case cases[] = {
        {"refused connection", "http://127.0.0.1:" + std::to_string(closedPort()) + "/", CURLE_COULDNT_CONNECT},
        {"answer slower than the timeout", control_.url("/slow"), CURLE_OPERATION_TIMEDOUT},
        {"empty url", "", CURLE_URL_MALFORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reporter_ = RecordingReporter();
        EXPECT_EQ(postEnvelope(settings, exchangeFor(c.url)), -1);
        EXPECT_EQ(reporter_.outcome, "transfer failure: " + curlText(c.code));
        EXPECT_NE(reporter_.loggedBody.find("\"password\":\"\","), std::string::npos) << reporter_.loggedBody;
        expectNoPassword(reporter_.loggedBody, "the logged body");
    }
}

TEST_F(ExchangeTest, LoggedBodyIsTheSentBodyWithAnEmptyPassword) {
    control_.answer("POST", "/brimlock", "{}");
    ClientSettings settings = httpSettings();
    postEnvelope(settings, exchangeFor(settings.url));
    auto requests = posts(control_);
    ASSERT_EQ(requests.size(), 1u);
    std::string expected = requests[0].body;
    const std::string sent = std::string("\"password\":\"") + kTestPassword + "\"";
    expected.replace(expected.find(sent), sent.size(), "\"password\":\"\"");
    EXPECT_EQ(reporter_.loggedBody, expected);
}

TEST_F(ExchangeTest, RedirectsAreNotFollowed) {
    control_.on("POST", "/brimlock",
                [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/elsewhere", 307); });
    control_.answer("POST", "/elsewhere", "{}");
    ClientSettings settings = httpSettings();
    EXPECT_EQ(postEnvelope(settings, exchangeFor(settings.url)), -1);
    EXPECT_EQ(reporter_.outcome, "no answer");
    auto requests = posts(control_);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/brimlock");
}

TEST_F(ExchangeTest, AnAnswerLargerThan64MiBEndsTheTransfer) {
    if (kReallocCopiesAlways) GTEST_SKIP() << "too slow under AddressSanitizer";
    auto sent = std::make_shared<size_t>(0);
    control_.on("POST", "/brimlock",
                [sent](const httplib::Request&, httplib::Response& response) { streamEndlessBody(response, sent); });
    ClientSettings settings = httpSettings();
    EXPECT_EQ(postEnvelope(settings, exchangeFor(settings.url)), -1);
    EXPECT_EQ(reporter_.outcome, "transfer failure: " + curlText(CURLE_WRITE_ERROR));
    EXPECT_LT(*sent, 80u << 20) << "the client read the whole stream";
}

TEST_F(ExchangeTest, HttpsVerifiesTheServerAgainstTheConfiguredTrustAnchors) {
    const TestCertificates& certificates = testCertificates();
    LoopbackServer trusted(certificates.serverCertFile, certificates.serverKeyFile);
    LoopbackServer otherName(certificates.otherCertFile, certificates.otherKeyFile);
    LoopbackServer selfSigned(certificates.selfSignedCertFile, certificates.selfSignedKeyFile);
    for (LoopbackServer* server : {&trusted, &otherName, &selfSigned}) server->answer("POST", "/brimlock", "{}");

    struct Case {
        const char* name;
        LoopbackServer* server;
        bool applyTls;
        int32_t useCA;
        std::string caPath;
        bool succeeds;
    };
    const Case cases[] = {
        {"useCA 1 with the test CA", &trusted, true, 1, certificates.caFile, true},
        {"useCA 0: the default trust store lacks the test CA", &trusted, true, 0, "", false},
        {"useCA 2 comes with an empty caPath", &trusted, true, 2, "", false},
        {"certificate for another host name", &otherName, true, 1, certificates.caFile, false},
        {"self-signed certificate", &selfSigned, true, 1, certificates.caFile, false},
        {"TLS settings not applied", &trusted, false, 1, certificates.caFile, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.server->clearRequests();
        ClientSettings settings = httpsSettings(*c.server);
        settings.transfer.useCA = c.useCA;
        settings.transfer.caPath = c.caPath;
        ExchangeSpec s = exchangeFor(settings.url);
        s.applyTls = c.applyTls;
        reporter_ = RecordingReporter();
        EXPECT_EQ(postEnvelope(settings, s), c.succeeds ? 0 : -1);
        if (c.succeeds) {
            EXPECT_EQ(reporter_.outcome, "success");
            EXPECT_EQ(posts(*c.server).size(), 1u);
        } else {
            EXPECT_EQ(reporter_.outcome.rfind("transfer failure: ", 0), 0u) << reporter_.outcome;
            EXPECT_TRUE(posts(*c.server).empty()) << "the envelope reached an unverified server";
        }
    }
}

}  // namespace

// The clock's offset comes from the Date of an accepted answer only, taken at the
// exchange's midpoint: the host's clock reads T when the request goes out and
// T + 10 when the answer is back (the server's handler moves it on).
TEST_F(ExchangeTest, AnAcceptedAnswersDateGivesTheClockOffsetAtTheExchangesMidpoint) {
    constexpr int64_t kSent = 1800000000;  // Fri, 15 Jan 2027 08:00:00 GMT
    struct Case {
        const char* name;
        const char* date;  // null: no Date header
        const char* body;
        std::optional<int64_t> offset;
    };
    const Case cases[] = {
        {"server ahead", "Fri, 15 Jan 2027 08:01:20 GMT", R"({"returnCode":0})", 75},
        {"server behind", "Fri, 15 Jan 2027 07:59:00 GMT", R"({"returnCode":0})", -65},
        {"in step", "Fri, 15 Jan 2027 08:00:05 GMT", R"({"returnCode":0})", 0},
        {"the older form", "Friday, 15-Jan-27 08:01:20 GMT", R"({"returnCode":0})", 75},
        {"no Date", nullptr, R"({"returnCode":0})", std::nullopt},
        {"not a date", "soon", R"({"returnCode":0})", std::nullopt},
        {"a refusal", "Fri, 15 Jan 2027 08:01:20 GMT", R"({"returnCode":3,"returnMsg":"no"})", std::nullopt},
    };
    ClientSettings settings = httpSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hooks_.setTime(kSent);
        control_.on("POST", "/brimlock", [this, &c](const httplib::Request&, httplib::Response& response) {
            hooks_.setTime(kSent + 10);
            if (c.date != nullptr) response.set_header("Date", c.date);
            response.set_content(c.body, "application/json");
        });
        ExchangeOutcome outcome;
        outcome.clockOffset = 12345;  // an earlier exchange's offset is not kept
        ExchangeSpec exchange = exchangeFor(settings.url);
        exchange.outcome = &outcome;
        postEnvelope(settings, exchange);
        EXPECT_EQ(outcome.clockOffset, c.offset);
    }
}
