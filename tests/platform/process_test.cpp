// Running programs hidden: exit codes, start failures, arguments, the working
// directory and the bound on the wait. The helper program is this test executable.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "platform_test.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using platform::ProgramRun;

namespace {

class ProcessTest : public testing::Test {
protected:
    ProcessTest() : inside(dir.path()) {}

    // A script both cmd and /bin/sh run: one command a line, no cmd-only syntax.
    std::string script(const std::string& name, const std::string& lines) const {
        return agentPath(dir.write(name, lines));
    }

    TempDir dir;
    ScopedWorkingDirectory inside;
};

TEST_F(ProcessTest, ExitCodesAndStartFailures) {
    const std::string helper = helperProgram();
    const std::string exitThree = script("exit3.bat", "exit 3\n");
    const std::string lastCommand = script("last.bat", helperLine("exit 7") + "\n");
    script("relative.bat", "exit 4\n");
    struct Row {
        const char* name;
        std::string file;
        std::string parameters;
        ProgramRun::Outcome outcome;
        uint32_t exitCode;
        int errorCode;
    };
    const Row rows[] = {
        {"program ends with 0", helper, "helper exit 0", ProgramRun::Exited, 0, 0},
        {"program ends with 3", helper, "helper exit 3", ProgramRun::Exited, 3, 0},
        // The status of an access violation; POSIX keeps only the low byte of a code.
        {"code from 2^31 up", helper, "helper exit 3221225477", ProgramRun::Exited,
         kWindowsBackend ? 3221225477u : 5u, 0},
        {"script's own exit code", exitThree, "", ProgramRun::Exited, 3, 0},
        {"script ends with its last command's code", lastCommand, "", ProgramRun::Exited, 7, 0},
        {"script named relative to the working directory", "relative.bat", "", ProgramRun::Exited, 4, 0},
        // ERROR_FILE_NOT_FOUND and ENOENT are both 2.
        {"missing program", agentPath(dir.path() / "missing.exe"), "", ProgramRun::StartFailed, 0, 2},
        // Windows starts no cmd for a script that is not there.
        {"missing script", agentPath(dir.path() / "missing.bat"), "",
         kWindowsBackend ? ProgramRun::StartFailed : ProgramRun::Exited, kWindowsBackend ? 0u : 2u,
         kWindowsBackend ? 2 : 0},
        // Nobody types into a program's input: a read finds its end at once.
        {"standard input is the null device", helper, "helper read", ProgramRun::Exited, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramRun run = platform::runHidden(row.file, row.parameters, 60);
        EXPECT_EQ(run.outcome, row.outcome);
        EXPECT_EQ(run.exitCode, row.exitCode);
        EXPECT_EQ(run.errorCode, row.errorCode);
    }
}

TEST_F(ProcessTest, ParametersAndWorkingDirectory) {
    // Parameters are the program's own texts: paths in them stay in the native form.
    const std::string words = (dir.path() / "words.txt").string();
    ProgramRun run = platform::runHidden(helperProgram(), "helper args \"" + words + "\" one \"two three\"", 60);
    ASSERT_EQ(run.outcome, ProgramRun::Exited);
    EXPECT_EQ(readFile(dir.path() / "words.txt"), "one\ntwo three\n");

    const std::string cwd = (dir.path() / "cwd.txt").string();
    run = platform::runHidden(helperProgram(), "helper cwd \"" + cwd + "\"", 60);
    ASSERT_EQ(run.outcome, ProgramRun::Exited);
    EXPECT_TRUE(fs::equivalent(readFile(dir.path() / "cwd.txt"), dir.path()));
}

TEST_F(ProcessTest, ABoundThatIsNotReachedChangesNothing) {
    ProgramRun run = platform::runHidden(helperProgram(), "helper sleep 100", 30);
    EXPECT_EQ(run.outcome, ProgramRun::Exited);
    EXPECT_EQ(run.exitCode, 0u);
}

TEST_F(ProcessTest, HungScriptIsKilledWithWhatItStartedAtTheBound) {
    // The script's child would wake after three seconds and leave a marker.
    const fs::path marker = dir.path() / "survived";
    const std::string hang = script("hang.bat", helperLine("sleep 3000 \"" + marker.string() + "\"") + "\n");
    const auto start = std::chrono::steady_clock::now();
    ProgramRun run = platform::runHidden(hang, "", 1);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.outcome, ProgramRun::TimedOut);
    EXPECT_EQ(run.errorCode, platform::kTimeoutErrorCode);
    std::this_thread::sleep_for(std::chrono::milliseconds(3500) - waited);
    EXPECT_FALSE(fs::exists(marker)) << "the script's child outlived the bound";
}

}  // namespace
