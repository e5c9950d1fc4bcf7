// The command words of the real pvBrimlock.exe under Wine: help, reset, and the
// console start.

#include <regex>

#include "support/loopback_server.h"
#include "wine/wine_fixture.h"

namespace {

using WineCommandTest = WineAgentTest;

TEST_F(WineCommandTest, HelpPrintsTheSevenLinesInTextModeAndExitsWithOne) {
    const CommandRun run = runAgentCommand("help");
    EXPECT_EQ(1, run.status);
    // Standard output is in text mode on Windows: every line ends with CR LF.
    EXPECT_EQ(
        "usage: pvBrimlock [help | install | uninstall | start | stop]\r\n"
        "  help           Give this help\r\n"
        "  install        Install the Brimlock Agent service\r\n"
        "  uninstall      Uninstall the Brimlock Agent service\r\n"
        "  start          Start the Brimlock Agent service\r\n"
        "  stop           Stop the Brimlock Agent service\r\n"
        "  reset          Reset the module state\r\n",
        run.out);
}

TEST_F(WineCommandTest, ResetPostsOneEnvelopeByteForByteAndPrintsItsOutcome) {
    LoopbackServer control;
    control.answer("POST", "/brimlock", "{\"returnCode\":0}");
    control.answer("GET", "/latest/meta-data/uuid", kUuid, 200, "text/plain");
    const std::string config = "[All]\nurl=" + control.url("/brimlock") + "\nmetadataHost=" + control.hostAndPort() +
                               "\npassword=" + kPassword + "\ntimeout=20\n";
    writeFile(instance() / "etc" / "base.conf", config);

    const CommandRun run = runAgentCommand("reset");

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("reset state succ.\r\n", run.out);
    const auto requests = control.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("/latest/meta-data/uuid", requests[0].path);
    const RecordedRequest& reset = requests[1];
    EXPECT_EQ("POST", reset.method);
    EXPECT_EQ("/brimlock", reset.path);
    EXPECT_EQ("application/json", reset.header("Content-Type"));
    // The compact writer's bytes: members in name order, no blanks, one line feed.
    const std::regex envelope(
        "\\{\"callee\":\"brimlock_server\",\"caller\":\"win_brimlock_agent\",\"eventId\":([0-9]+),"
        "\"interface\":\\{\"interfaceName\":\"ResetState\",\"para\":\\{\"mac\":\"[^\"]*\","
        "\"timestamp\":([0-9]+),\"uuid\":\"" +
        std::string(kUuid) + "\"\\}\\},\"password\":\"" + kPassword +
        "\",\"timestamp\":([0-9]+),\"version\":\"v1\\.0\\.1\"\\}\n");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(reset.body, parts, envelope)) << reset.body;
    const long eventId = std::stol(parts[1]);
    const long payloadTime = std::stol(parts[2]);
    const long timestamp = std::stol(parts[3]);
    EXPECT_LE(payloadTime, eventId);
    EXPECT_TRUE(timestamp == eventId || timestamp == eventId + 1);
    EXPECT_EQ("", agentLog()) << "reset writes nothing to the log";
}

TEST_F(WineCommandTest, ConsoleStartWritesTheAttentionLineThenPollsTheServer) {
    ASSERT_NO_FATAL_FAILURE(startAgent());
    ASSERT_TRUE(waitForRequests("CheckModules", 1)) << diagnostics();
    EXPECT_NE(std::string::npos,
              readFile(root() / "agent-err.txt")
                  .find("!!!Attention!!!Brimlock agent started as a console application!!!Attention!!!\r\n"))
        << diagnostics();
    const auto startUp = requests("SendLogs");
    ASSERT_FALSE(startUp.empty());
    EXPECT_EQ("blagent starting.", para(startUp[0])["msg"].asString());
    EXPECT_EQ(kUuid, para(startUp[0])["uuid"].asString());
    EXPECT_EQ("win_brimlock_agent", startUp[0]["envelope"]["caller"].asString());
}

}  // namespace
