#include "deploy/process_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "deploy/module_scripts.h"
#include "deploy_fixture.h"
#include "log/status_message.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

using ProcessRunnerTest = DeployTest;

}  // namespace

TEST(ProgramResultTest, UnsignedExitCodeIsTakenAsSigned) {
    const struct {
        uint32_t exitCode;
        int32_t result;
    } cases[] = {
        {0, 0},
        {1, 1},
        {255, 255},
        {2147483647u, 2147483647},
        {2147483648u, INT32_MIN},
        {3221225477u, -1073741819},  // access violation
        {4294967295u, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exitCode);
        EXPECT_EQ(programResult(c.exitCode), c.result);
    }
}

TEST_F(ProcessRunnerTest, ResultIsTheScriptsExitCodeOrOneHundredTwentyEightPlusTheSignal) {
    const struct {
        const char* body;
        int32_t result;
    } cases[] = {
        {"exit 0", 0},     {"exit 1", 1},           {"exit 3", 3},
        {"exit 255", 255}, {"kill -9 $$", 128 + 9}, {"kill -TERM $$", 128 + 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string file = script("run.bat", c.body);
        EXPECT_EQ(runProgram(settings_, file), c.result);
    }
    EXPECT_THAT(logEntries(), IsEmpty());
}

TEST_F(ProcessRunnerTest, BatAndCmdFilesRunThroughTheShellWithoutAnExecuteBit) {
    for (const char* name : {"one.bat", "two.cmd", "THREE.BAT", "four.Cmd"}) {
        SCOPED_TRACE(name);
        const std::string file = script(name, "exit 7");
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(runProgram(settings_, file), 7);
    }
}

TEST_F(ProcessRunnerTest, OtherFilesAreExecutedDirectlyWithTheParameters) {
    EXPECT_EQ(runProgram(settings_, DEPLOY_TEST_PROGRAM, "exit 42"), 42);

    EXPECT_EQ(runProgram(settings_, DEPLOY_TEST_PROGRAM, "args  out.txt one \"two words\"\t\"\" last"), 0);
    EXPECT_EQ(readFile(dir_.path() / "out.txt"), "one\ntwo words\n\nlast\n");

    // Without parameters the program gets no arguments at all.
    EXPECT_EQ(runProgram(settings_, DEPLOY_TEST_PROGRAM), 99);
}

TEST_F(ProcessRunnerTest, RelativeNamesAreTakenFromTheWorkingDirectoryNotFromPath) {
    fs::copy_file(DEPLOY_TEST_PROGRAM, dir_.path() / "tool");
    EXPECT_EQ(runProgram(settings_, "tool", "exit 5"), 5);
    EXPECT_EQ(runProgram(settings_, ".\\tool", "exit 6"), 6);
    // "sh" exists on PATH but not here.
    EXPECT_EQ(runProgram(settings_, "sh"), -2);
}

TEST_F(ProcessRunnerTest, ProgramThatCannotStartGivesMinusTheErrorCodeAndOneErrorLine) {
    const std::string plain = script("plain.sh", "exit 0");
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(runProgram(settings_, plain), -13);
    EXPECT_EQ(runProgram(settings_, path("missing.exe")), -2);
    EXPECT_THAT(logEntries(),
                ElementsAre("ERROR ShellExecuteEx error[errno:13]", "ERROR ShellExecuteEx error[errno:2]"));
}

TEST_F(ProcessRunnerTest, FailedWaitGivesMinusTheErrorCode) {
    // With SIGCHLD ignored the system reaps the child itself, so the wait finds no child.
    auto previous = std::signal(SIGCHLD, SIG_IGN);
    const int32_t result = runProgram(settings_, script("run.bat", "exit 0"));
    std::signal(SIGCHLD, previous);
    EXPECT_EQ(result, -10);
    EXPECT_THAT(logEntries(), ElementsAre("ERROR WaitForSingleObject error[errno:10]"));
}

TEST_F(ProcessRunnerTest, ProgramRunsInTheAgentsDirectoryWithNullInputAndNoInheritedFiles) {
    // A stream the agent holds open without close-on-exec must not reach the program.
    std::FILE* held = std::fopen(path("held.txt").c_str(), "w");
    ASSERT_NE(held, nullptr);
    const std::string file = script("where.bat",
                                    "pwd -P > where.txt\n"
                                    "readlink /proc/$$/fd/0 > stdin.txt\n"
                                    "ls -l /proc/$$/fd/ > fds.txt\n");
    settings_.scriptTimeout = 0;
    EXPECT_EQ(runProgram(settings_, file), 0);
    std::fclose(held);

    EXPECT_EQ(readFile(dir_.path() / "where.txt"), fs::canonical(dir_.path()).string() + "\n");
    EXPECT_EQ(readFile(dir_.path() / "stdin.txt"), "/dev/null\n");
    EXPECT_THAT(readFile(dir_.path() / "fds.txt"), Not(HasSubstr("held.txt")));
}

TEST_F(ProcessRunnerTest, ProgramStillRunningAtTheBoundIsKilledWithItsChildren) {
    settings_.scriptTimeout = 1;
    const std::string file = script("hang.bat",
                                    "sleep 300 &\n"
                                    "echo $! > child.pid\n"
                                    "wait\n");
    EXPECT_EQ(runProgram(settings_, file), -1460);
    EXPECT_THAT(logEntries(), ElementsAre("ERROR execute " + file + " timed out after 1 seconds, killed."));

    const std::string child = readFile(dir_.path() / "child.pid");
    ASSERT_FALSE(child.empty());
    EXPECT_TRUE(processEnds(std::stoi(child)));
}

TEST_F(ProcessRunnerTest, RunIfExistsRecordsEveryRunInTheStatusMessage) {
    const std::string missing = path("nothing\\here.bat");
    EXPECT_EQ(runIfExists(settings_, missing), 127);
    EXPECT_STREQ(statusMessage(), ("execute " + missing + ", ret = 127.").c_str());

    const std::string failing = script("fail.bat", "exit 4");
    EXPECT_EQ(runIfExists(settings_, failing), 4);
    EXPECT_STREQ(statusMessage(), ("execute " + failing + ", ret = 4.").c_str());

    EXPECT_THAT(logEntries(),
                ElementsAre("INFO execute " + missing + ", ret = 127.", "INFO execute " + failing + ", ret = 4."));
}

// The module layout contract: the scripts under <installPath>\admin.
class ModuleScriptsTest : public DeployTest {
protected:
    // Writes <installPath>\admin\<name>.bat, which ends with the code.
    void adminScript(const std::string& name, int code) const {
        script("mod/admin/" + name + ".bat", "exit " + std::to_string(code));
    }
    const std::string installPath_ = path("mod");
};

TEST_F(ModuleScriptsTest, ProbeAndUninstallReturnTheScriptsResult) {
    EXPECT_EQ(probeModule(settings_, installPath_), 127);
    EXPECT_EQ(uninstallModule(settings_, installPath_), 127);
    EXPECT_STREQ(statusMessage(), ("execute " + installPath_ + "\\admin\\uninstall.bat, ret = 127.").c_str());

    for (int code : {0, 1, 2}) {
        SCOPED_TRACE(code);
        adminScript("trystart", code);
        adminScript("uninstall", code + 10);
        EXPECT_EQ(probeModule(settings_, installPath_), code);
        EXPECT_STREQ(
            statusMessage(),
            ("execute " + installPath_ + "\\admin\\trystart.bat, ret = " + std::to_string(code) + ".").c_str());
        EXPECT_EQ(uninstallModule(settings_, installPath_), code + 10);
    }
    EXPECT_THAT(hooks_.pauses(), IsEmpty());
}

TEST_F(ModuleScriptsTest, MissingStopScriptIsSuccessAfterThePauseAndLeavesNoTrace) {
    setStatusMessage("earlier text");
    EXPECT_EQ(stopModule(settings_, installPath_), 0);
    EXPECT_THAT(hooks_.pauses(), ElementsAre(2000u));
    EXPECT_STREQ(statusMessage(), "earlier text");
    EXPECT_THAT(logEntries(), IsEmpty());
}

TEST_F(ModuleScriptsTest, StopScriptEndingWithZeroPausesAnyOtherResultFailsAtOnce) {
    adminScript("stop", 0);
    EXPECT_EQ(stopModule(settings_, installPath_), 0);
    EXPECT_THAT(hooks_.pauses(), ElementsAre(2000u));

    hooks_.clearPauses();
    adminScript("stop", 3);
    EXPECT_EQ(stopModule(settings_, installPath_), -1);
    EXPECT_THAT(hooks_.pauses(), IsEmpty());
    EXPECT_STREQ(statusMessage(), ("execute " + installPath_ + "\\admin\\stop.bat, ret = 3.").c_str());
}

TEST_F(ModuleScriptsTest, InstallPathEndingInABackslashIsNotTrimmed) {
    adminScript("stop", 0);
    EXPECT_EQ(stopModule(settings_, installPath_ + "\\"), 0);
    EXPECT_STREQ(statusMessage(), ("execute " + installPath_ + "\\\\admin\\stop.bat, ret = 0.").c_str());
}
