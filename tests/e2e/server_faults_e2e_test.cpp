// The agent binary against a control server that is down, slow, huge or hostile:
// every failed poll is logged with its outcome text, the loop goes on, and the
// watch list stays as the last accepted answer left it.

#include <string>
#include <vector>

#include "e2e/fault_checks.h"
#include "e2e/fault_server.h"

namespace {

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST_F(FaultE2eTest, RefusedConnectionsFromTheStartAndAServerThatGoesDownLeaveTheLoopAndTheWatchList) {
    writeModuleFile("steady", "admin/trystart.bat", kRunningProbe);
    writeState({stateEntry(0, 401, 1, "steady", modulePath("steady"))});
    FaultServer server(serverAddress());
    server.goDown();
    ASSERT_NO_FATAL_FAILURE(startAgent(AgentOptions{{{"url", server.url()}}, {}}));

    const std::string refused = "check modules error: Couldn't connect to server.";
    ASSERT_TRUE(waitForLog(refused)) << diagnostics();
    ASSERT_TRUE(server.comeBack());
    ASSERT_TRUE(waitForLog("check modules succ.")) << diagnostics();
    server.goDown();
    ASSERT_TRUE(waitForLog(refused, 2)) << diagnostics();
    ASSERT_TRUE(server.comeBack());
    ASSERT_TRUE(waitUntil([&] { return server.checkModulesPayloads().size() >= 2; })) << diagnostics();

    // The start-up report went nowhere and is not sent again; its line shows the
    // body without the password.
    EXPECT_TRUE(reports(6).empty());
    const std::string log = agentLog();
    EXPECT_TRUE(
        containsInOrder(log, {"send logs fail, data: {", "\"password\":\"\"", ", error: Couldn't connect to server."}))
        << diagnostics();
    // Nothing to watch before the first accepted answer; afterwards the module is
    // probed in every iteration, while the server is down too, and still named.
    const std::string probe = "execute " + modulePath("steady") + "\\admin\\trystart.bat, ret = 1.";
    EXPECT_TRUE(containsInOrder(log, {refused, "check modules succ.", probe, refused, probe})) << diagnostics();
    EXPECT_EQ(std::string::npos, log.substr(0, log.find("check modules succ.")).find(probe));
    EXPECT_EQ(std::vector<int>{401}, installedOf(server.checkModulesPayloads()[1]));
}

TEST_F(FaultE2eTest, ASlowAnswerTimesOutAHugeOneIsCutOffAndA500IsJudgedByItsBody) {
    writeModuleFile("steady", "admin/trystart.bat", kRunningProbe);
    writeState({stateEntry(0, 401, 1, "steady", modulePath("steady"))});
    // Two real seconds for a transfer; the slow answer takes three.
    ASSERT_NO_FATAL_FAILURE(startAgent(AgentOptions{{{"timeout", std::to_string(2 * kSpeed)}}, {}}));

    struct Step {
        const char* fault;
        std::string logged;
    };
    std::vector<Step> steps = {
        {R"({"faults":{"CheckModules":"slow:3000"}})", "check modules error: Timeout was reached."},
        // 300 MiB of valid JSON; the agent stops reading at its limit for an answer.
        {R"({"faults":{"CheckModules":"huge:300"}})",
         "check modules error: Failed writing received data to disk/application."},
        {R"({"faults":{"CheckModules":"error500"}})", "check modules succ."},
    };
    if (kSanitizerBuild) {
        // Growing the buffer block by block copies it every time under the sanitizer:
        // minutes for the 64 MiB it reads. The optimised build runs this step.
        steps.erase(steps.begin() + 1);
    }
    ASSERT_TRUE(waitForLog("check modules succ.")) << diagnostics();
    std::vector<std::string> expected = {"check modules succ."};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.fault);
        ASSERT_TRUE(control(step.fault));
        ASSERT_TRUE(waitForLog(step.logged, countOf(agentLog(), step.logged) + 1)) << diagnostics();
        expected.push_back(step.logged);
    }
    ASSERT_TRUE(control(R"({"clear":true})"));
    const size_t polls = steps.size() + 2;
    ASSERT_TRUE(waitForRequests("CheckModules", polls)) << diagnostics();

    EXPECT_TRUE(containsInOrder(agentLog(), expected)) << diagnostics();
    for (size_t i = 1; i < polls; ++i) {
        SCOPED_TRACE("poll " + std::to_string(i + 1));
        EXPECT_EQ(std::vector<int>{401}, installedOf(para(requests("CheckModules")[i])));
    }
    if (!kSanitizerBuild) {
        // The agent never held the body: its peak memory stays far below 300 MiB.
        EXPECT_LT(peakMemoryKib(agentPid()), 160 * 1024);
    }
}

struct FailedAnswer {
    const char* label;
    FaultServer::Answer answer;
    std::string logged;
};

TEST_F(FaultE2eTest, AnswersCutShortNotJsonOrTooDeepFailThePollAndLeaveTheWatchList) {
    writeModuleFile("steady", "admin/trystart.bat", kRunningProbe);
    writeState({stateEntry(0, 401, 1, "steady", modulePath("steady"))});
    const std::string accepted = R"({"returnCode":0,"returnData":[]})";
    const std::vector<FailedAnswer> answers = {
        {"cut short", FaultServer::cutShort(accepted + "\n", 12), "check modules error: Transferred a partial file."},
        {"an HTML page with status 500",
         FaultServer::body(500, "text/html", "<html><body><h1>500 Internal Server Error</h1></body></html>\n"),
         "check modules error: received from http fail."},
        {"a byte that is not UTF-8 between tokens",
         FaultServer::body(200, "application/json", "{\"returnCode\":0,\xff\"returnData\":[]}"),
         "check modules error: received from http fail."},
        {"nesting deeper than the reader allows",
         FaultServer::body(200, "application/json", R"({"returnCode":0,"returnData":)" + nested(100000) + "}"),
         "exception: Exceeded stackLimit in readValue()."},
        {"a refusal whose message is not UTF-8",
         FaultServer::body(200, "application/json",
                           "{\"returnCode\":7,\"returnMsg\":\"caf\xe9 \xff\xfe \x9b"
                           "2J\"}"),
         "check modules error, retcode : 7, msg : caf\\xE9 \\xFF\\xFE \\x9B2J."},
        // A terminal takes U+009B as ESC [; U+202E turns the rest of the line around.
        {"a refusal with C1 and direction controls",
         FaultServer::body(200, "application/json",
                           R"({"returnCode":7,"returnMsg":"\u009b2J\u009b31mRED \u202e...\u2066"})"),
         "check modules error, retcode : 7, msg : \\u009B2J\\u009B31mRED \\u202E...\\u2066."},
    };
    FaultServer server(serverAddress());
    std::vector<FaultServer::Answer> queue = {FaultServer::Answer()};
    for (const FailedAnswer& answer : answers) queue.push_back(answer.answer);
    server.queueCheckModules(queue);
    ASSERT_NO_FATAL_FAILURE(startAgent(AgentOptions{{{"url", server.url()}}, {}}));

    // The first poll passes and builds the list, then one poll per answer, then
    // one that passes again.
    const size_t polls = answers.size() + 2;
    ASSERT_TRUE(waitUntil([&] { return server.checkModulesPayloads().size() >= polls; }, std::chrono::seconds(90)))
        << diagnostics();
    ASSERT_TRUE(waitForLog("check modules succ.", 2)) << diagnostics();

    const std::string log = agentLog();
    const std::vector<Json::Value> payloads = server.checkModulesPayloads();
    const std::string probe = "execute " + modulePath("steady") + "\\admin\\trystart.bat, ret = 1.";
    size_t from = log.find("check modules succ.");
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(answers[i].label);
        const size_t at = log.find(answers[i].logged, from);
        ASSERT_NE(std::string::npos, at) << diagnostics();
        // Nothing else changed: the module is probed after the failed poll and named
        // in the next one.
        EXPECT_NE(std::string::npos, log.find(probe, at));
        EXPECT_EQ(std::vector<int>{401}, installedOf(payloads[i + 2]));
        from = at + answers[i].logged.size();
    }
    EXPECT_NE(std::string::npos, log.find("check modules succ.", from));
    for (const char* raw : {"\xC2\x9B", "\xE2\x80\xAE", "\xE2\x81\xA6", "\x9B", "\xFF"}) {
        EXPECT_EQ(std::string::npos, log.find(raw)) << "a raw control or a byte that is not UTF-8 in the log";
    }
}

TEST_F(FaultE2eTest, AcceptsNamesThatAreNotUtf8AndReportsThemAsValidJson) {
    const std::string watched = modulePath("caf\xe9");
    const std::string removed = modulePath("gone\xff");
    writeModuleFile("caf\xe9", "admin/trystart.bat", kRunningProbe);
    FaultServer server(serverAddress());
    // Written by hand: a JSON writer would not let the bytes through.
    const std::string entries = "[{\"status\":0,\"moduleId\":501,\"fileId\":1,\"name\":\"caf\xe9\",\"installPath\":\"" +
                                watched + "\"},{\"status\":-1,\"moduleId\":502,\"fileId\":2,\"name\":\"gone\xff\"," +
                                "\"installPath\":\"" + removed + "\"}]";
    server.queueCheckModules(
        {FaultServer::body(200, "application/json", "{\"returnCode\":0,\"returnData\":" + entries + "}")});
    ASSERT_NO_FATAL_FAILURE(startAgent(AgentOptions{{{"url", server.url()}}, {}}));

    ASSERT_TRUE(waitForReports(502, 1)) << diagnostics();
    ASSERT_TRUE(waitUntil([&] { return server.checkModulesPayloads().size() >= 2; })) << diagnostics();
    // The report reached the server as JSON it could read (it records the text of
    // a body it cannot parse instead), with the bytes escaped.
    const Json::Value report = para(reports(502)[0]);
    EXPECT_EQ(-2, report["status"].asInt());
    EXPECT_EQ(0u, report["msg"].asString().rfind("execute ", 0));
    EXPECT_NE(std::string::npos, report["msg"].asString().find("\\admin\\uninstall.bat, ret = 127."));
    // The log shows each byte that is not UTF-8 as its escape.
    EXPECT_TRUE(
        containsInOrder(agentLog(), {"execute " + modulePath("gone") + "\\xFF\\admin\\uninstall.bat, ret = 127.",
                                     "send logs succ", "check modules succ.",
                                     "execute " + modulePath("caf") + "\\xE9\\admin\\trystart.bat, ret = 1."}))
        << diagnostics();
    EXPECT_EQ(std::vector<int>{501}, installedOf(server.checkModulesPayloads()[1]));
}

// A server that quotes the request in its answer hands the agent its own password;
// the texts that show the answer in the log must not carry it on.
TEST_F(FaultE2eTest, NeverLogsThePasswordThatAnAnswerQuotesFromTheRequest) {
    auto quoting = [](const Json::Value& returnCode) {
        return [returnCode](const httplib::Request& request, httplib::Response& response) {
            Json::Value answer;
            answer["returnCode"] = returnCode;
            answer["returnMsg"] = "cannot handle " + request.body;
            response.set_content(Json::writeString(Json::StreamWriterBuilder(), answer), "application/json");
        };
    };
    FaultServer server(serverAddress());
    // A refusal shows returnMsg; a returnCode that is a text ends in the exception
    // outcome, which shows the whole body.
    server.queueCheckModules({quoting(1), quoting("0")});
    ASSERT_NO_FATAL_FAILURE(startAgent(AgentOptions{{{"url", server.url()}}, {}}));

    ASSERT_TRUE(waitForLog("check modules error, response: ")) << diagnostics();
    const std::string log = agentLog();
    EXPECT_TRUE(containsInOrder(log, {"check modules error, retcode : 1, msg : cannot handle {",
                                      "check modules error, response: {", ", exception: "}))
        << diagnostics();
    EXPECT_EQ(std::string::npos, log.find(kPassword)) << "the log shows the password the server quoted";
}

// Control bytes, forged entries and huge texts in the answers: every quoted text is
// one line of at most 4 KiB and a note of what was left out, so a poll adds a
// bounded amount to the log whatever the answers hold.
TEST_F(FaultE2eTest, HostileTextsInTheAnswersAddOneBoundedLineEach) {
    const std::string forged = "\n[2026-01-01 00:00:00][INFO] install succ.\n";
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    Json::Value entries;
    entries["returnCode"] = 0;
    for (int i = 0; i < 20; ++i) {
        Json::Value entry;
        entry["status"] = 7;
        entry["moduleId"] = 900 + i;
        entry["name"] = forged + std::string(16 * 1024, '\x01');
        entries["returnData"].append(entry);
    }
    Json::Value refusal;
    refusal["returnCode"] = 1;
    std::string flood;
    while (flood.size() < (256u << 10)) flood += forged;
    refusal["returnMsg"] = flood;
    FaultServer server(serverAddress());
    server.queueCheckModules({FaultServer::body(200, "application/json", Json::writeString(compact, entries)),
                              FaultServer::body(200, "application/json", Json::writeString(compact, refusal))});
    ASSERT_NO_FATAL_FAILURE(startAgent(AgentOptions{{{"url", server.url()}}, {}}));

    ASSERT_TRUE(waitForLog("check modules error, retcode : 1, msg : ")) << diagnostics();
    const std::string log = agentLog();
    EXPECT_EQ(countOf(log, "unknow status: 7, data: {\"moduleId\":9"), 20u);
    // The entries show the writer's JSON escapes, the refusal its \xNN ones.
    EXPECT_EQ(countOf(log, "\\n[2026-01-01 00:00:00][INFO] install succ.\\n\\u0001"), 20u);
    EXPECT_GT(countOf(log, "\\x0A[2026-01-01 00:00:00][INFO] install succ.\\x0A"), 0u);
    EXPECT_EQ(countOf(log, "\n[2026-01-01 00:00:00]"), 0u) << "a forged entry of its own";
    EXPECT_EQ(countOf(log, " more bytes]"), 21u);
    EXPECT_LT(log.size(), 200u * 1024) << "the answers were about 2.2 MiB";
}

// While down, the fault server keeps its port: a server of a test running beside
// this one (httplib's defaults share a port with whoever allows it) never gets it,
// so that when this one comes back no two servers share the port and take each
// other's agents' connections.
TEST(FaultServerTest, APortLeftWhileDownIsTakenByNoOtherServer) {
    FaultServer down("127.0.0.1:1");
    down.goDown();
    const std::string url = down.url();
    const int port = std::stoi(url.substr(url.rfind(':') + 1));
    httplib::Server other;
    EXPECT_FALSE(other.bind_to_port("127.0.0.1", port));
    EXPECT_TRUE(down.comeBack());
}
