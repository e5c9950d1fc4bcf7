// The reset command of the real pvBrimlock binary, run from a foreign directory
// against control and metadata servers on loopback.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <filesystem>
#include <string>

#include "client/client_fixture.h"
#include "support/loopback_server.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class ResetCommandTest : public ::testing::Test {
protected:
    ResetCommandTest() {
        fs::copy_file(BRIMLOCK_AGENT_PATH, install_.path() / "pvBrimlock");
        fs::create_directory(install_.path() / "logs");
        metadata_.answer("GET", "/latest/meta-data/uuid", kTestUuid, 200, "text/plain");
    }

    void configure(const std::string& url, const std::string& metadataHost, const std::string& extra = "") {
        install_.write("etc/base.conf", "[All]\nurl=" + url + "\npassword=" + kTestPassword +
                                            "\ntimeout=10\nmetadataHost=" + metadataHost + "\n" + extra);
    }

    CommandRun reset() {
        CommandRun run = runCommand("cd " + shellQuote(elsewhere_.str()) + " && " +
                                    shellQuote((install_.path() / "pvBrimlock").string()) + " reset 2>/dev/null");
        expectNoPassword(run.out, "standard output");
        expectNoPassword(log(), "the log");
        return run;
    }

    std::string log() const { return readFile(install_.path() / "logs" / "brimlock.log"); }

    TempDir install_;
    TempDir elsewhere_;
    LoopbackServer metadata_;
    LoopbackServer control_;
};

// A server's text reaches the terminal escaped: no title, no cleared screen, no
// second line, and not the password it quotes.
TEST_F(ResetCommandTest, AServersTextIsPrintedEscapedOnOneLine) {
    control_.answer("POST", "/brimlock",
                    std::string("{\"returnCode\":1,\"returnMsg\":\"\\u001b]0;owned\\u0007\\u001b[2J\\nbad ") +
                        kTestPassword + "\"}");
    configure(control_.url("/brimlock"), metadata_.hostAndPort());

    CommandRun run = reset();

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "reset state error, retcode : 1, msg : \\x1B]0;owned\\x07\\x1B[2J\\x0Abad ***.\n");
}

TEST_F(ResetCommandTest, ReachableServerGetsOneExchangeAndNothingIsWritten) {
    control_.answer("POST", "/brimlock", "{\"returnCode\":0}");
    configure(control_.url("/brimlock"), metadata_.hostAndPort());

    CommandRun run = reset();

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "reset state succ.\n");
    auto requests = control_.requests();
    ASSERT_EQ(requests.size(), 1u) << "reset runs one exchange and nothing else";
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_NE(requests[0].body.find("\"interfaceName\":\"ResetState\""), std::string::npos);
    EXPECT_NE(requests[0].body.find("\"uuid\":\"i-0123456789abcdef\\n\""), std::string::npos) << requests[0].body;
    EXPECT_EQ(metadata_.requests().size(), 1u);
    EXPECT_EQ(log(), "");
    EXPECT_FALSE(fs::exists(elsewhere_.path() / "logs"));
}

// The binary prints what the exchange in process prints for every answer, and
// exits with 0 whatever the server said.
TEST_F(ResetCommandTest, EveryAnswerIsPrintedAsTheExchangeGivesItAndExitsZero) {
    configure(control_.url("/brimlock"), metadata_.hostAndPort());
    for (const AnswerCase& c : kAnswers) {
        SCOPED_TRACE(c.name);
        control_.answer("POST", "/brimlock", c.body, c.status);

        CommandRun run = reset();

        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, resetStateOutput(c));
    }
}

TEST_F(ResetCommandTest, UnreachableServerPrintsLibcurlsTextAndExitsZero) {
    configure("http://127.0.0.1:" + std::to_string(closedPort()) + "/brimlock", metadata_.hostAndPort());

    CommandRun run = reset();

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("reset state fail, error: ") + curl_easy_strerror(CURLE_COULDNT_CONNECT) + ".\n");
}

TEST_F(ResetCommandTest, UnreachableMetadataEndsWithStatusOneBeforeAnyRequest) {
    control_.answer("POST", "/brimlock", "{}");
    configure(control_.url("/brimlock"), "127.0.0.1:" + std::to_string(closedPort()));

    CommandRun run = reset();

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(control_.requests().empty());
    const std::string line = std::string("[ERROR] active exit because get uuid error: ") +
                             curl_easy_strerror(CURLE_COULDNT_CONNECT);
    EXPECT_NE(log().find(line), std::string::npos) << log();
}

TEST_F(ResetCommandTest, HttpsUrlSendsTheResetOverVerifiedTls) {
    auto tls = startTlsServer();
    tls->answer("POST", "/brimlock", "{}");
    configure(tls->url("/brimlock"), metadata_.hostAndPort(), "useCA=1\ncaPath=" + testCertificates().caFile + "\n");

    CommandRun run = reset();

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "reset state succ.\n");
    EXPECT_EQ(tls->requests().size(), 1u);
}

}  // namespace
