// Running programs hidden: exit codes, start failures, arguments, the working
// directory and the bound on the wait. The helper program is this test executable.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/detached_process.h"
#include "platform/process.h"
#include "platform_test.h"
#include "support/temp_dir.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/posix/systemctl.h"
#include "support/run_command.h"
#endif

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
        {"code from 2^31 up", helper, "helper exit 3221225477", ProgramRun::Exited, kWindowsBackend ? 3221225477u : 5u,
         0},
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
    // The script's child says which process it is, then would sleep a minute and
    // leave a marker; it must be gone once the run has timed out. The bound counts
    // from the child's word, so a slow start cannot beat it.
    const fs::path record = dir.path() / "child";
    const fs::path marker = dir.path() / "survived";
    const std::string hang =
        script("hang.bat",
               helperLine("recorded-sleep \"" + record.string() + "\" 60000 \"" + marker.string() + "\"") + "\n");
    platform::RunOptions options;
    std::string childWord;
    options.beforeBoundStarts = [&] { childWord = waitForFile(record); };
    ProgramRun run = platform::runHidden(hang, "", 1, options);
    ASSERT_NE("", childWord) << "the script's child did not start";
    EXPECT_EQ(run.outcome, ProgramRun::TimedOut);
    EXPECT_EQ(run.errorCode, platform::kTimeoutErrorCode);
    std::istringstream words(childWord);
    platform::ProcessRecord child;
    words >> child.id >> child.startTime >> child.boot;
    ASSERT_NE(0u, child.id);
    // A killed process may take a moment to be gone; one that was not killed stays.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (platform::isProcessRunning(child) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(platform::isProcessRunning(child)) << "the script's child outlived the bound";
    EXPECT_FALSE(fs::exists(marker));
}

// A record names the program it was made for only in the boot it was made in.
TEST_F(ProcessTest, ARecordEndsItsProgramOnlyInTheBootItWasMadeIn) {
    const std::string boot = platform::currentBootId();
    ASSERT_FALSE(boot.empty());
    EXPECT_EQ(platform::currentBootId(), boot);
    std::atomic<bool> started{false};
    platform::ProcessRecord record;
    platform::RunOptions options;
    options.started = [&](const platform::ProcessRecord& made) {
        record = made;
        started = true;
    };
    const fs::path marker = dir.path() / "woke";
    ProgramRun run;
    const std::string sleep = "helper sleep 20000 \"" + marker.string() + "\"";
    std::thread runner([&] { run = platform::runHidden(helperProgram(), sleep, 60, options); });
    while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(record.boot, boot);
    platform::ProcessRecord earlier = record;
    earlier.boot = boot + "0";
    EXPECT_FALSE(platform::endRecordedProgram(earlier));
    EXPECT_TRUE(platform::endRecordedProgram(record));
    runner.join();
    EXPECT_EQ(run.outcome, ProgramRun::Exited);
    EXPECT_FALSE(fs::exists(marker));
}

// The agent's stop ends the install step under way with its program, the step
// reports Stopped, and no step starts after it. The stop is for good, so a helper
// process of its own takes it.
TEST_F(ProcessTest, TheAgentsStopEndsTheInstallStepAndStartsNoOther) {
    const fs::path report = dir.path() / "stop";
    const fs::path record = dir.path() / "step";
    const fs::path marker = dir.path() / "woke";
    const ProgramRun run = platform::runHidden(helperProgram(),
                                               "helper stop-install-step \"" + report.string() + "\" \"" +
                                                   record.string() + "\" \"" + marker.string() + "\"",
                                               120);
    ASSERT_EQ(run.outcome, ProgramRun::Exited);
    ASSERT_EQ(run.exitCode, 0u) << "the step's program did not start";
    const std::string stopped = std::to_string(ProgramRun::Stopped);
    EXPECT_EQ(readFile(report), "1 " + stopped + " " + stopped);
    std::istringstream words(readFile(record));
    platform::ProcessRecord step;
    words >> step.id >> step.startTime >> step.boot;
    EXPECT_FALSE(platform::isProcessRunning(step)) << "the step's program outlived the stop";
    EXPECT_FALSE(fs::exists(marker));
}

#if !defined(_WIN32)
// True once the process is gone or a zombie, waiting up to five seconds.
bool processEnds(int pid) {
    for (int i = 0; i < 500; ++i) {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close, 3, ") Z") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A daemon started by a script forks away from its starter and calls setsid; its
// starter ends, so the system hands it to the nearest subreaper. Ending the script
// at the bound, or as a recorded program after the agent died, ends it too.
TEST_F(ProcessTest, DaemonsAScriptLeftBehindEndWithIt) {
    // The daemon lets go of the output, which the test's runner waits on.
    const std::string daemon = "sh -c 'echo $$ > daemon.pid; exec sleep 777 >/dev/null 2>&1'";
    const struct {
        const char* label;
        std::string body;
    } scripts[] = {
        {"a subshell's child in a session of its own", "( setsid " + daemon + " & ); sleep 1000"},
        {"a double fork inside a new session",
         "setsid sh -c '( sh -c \"echo \\$\\$ > daemon.pid; exec sleep 777 >/dev/null 2>&1\" & ); exec sleep 1000' & sleep 1000"},
        {"a starter that ended after starting it",
         "sh -c \"setsid sh -c 'echo \\$\\$ > daemon.pid; exec sleep 777 >/dev/null 2>&1' &\"; sleep 1000"},
    };
    for (const auto& s : scripts) {
        for (const bool recorded : {false, true}) {
            SCOPED_TRACE(std::string(s.label) + (recorded ? ", ended as a recorded program" : ", at the bound"));
            fs::remove(dir.path() / "daemon.pid");
            const std::string file = script("daemon.bat", s.body + "\n");
            ProgramRun run;
            std::string daemonWord;
            if (recorded) {
                platform::ProcessRecord record;
                platform::RunOptions options;
                options.started = [&](const platform::ProcessRecord& started) { record = started; };
                std::thread runner([&] { run = platform::runHidden(file, "", 60, options); });
                daemonWord = waitForFile(dir.path() / "daemon.pid");
                EXPECT_TRUE(platform::endRecordedProgram(record));
                runner.join();
                EXPECT_EQ(run.outcome, ProgramRun::Exited);
            } else {
                // The bound counts once the daemon is there.
                platform::RunOptions options;
                options.beforeBoundStarts = [&] { daemonWord = waitForFile(dir.path() / "daemon.pid"); };
                run = platform::runHidden(file, "", 1, options);
                EXPECT_EQ(run.outcome, ProgramRun::TimedOut);
            }
            const int pid = std::atoi(daemonWord.c_str());
            ASSERT_GT(pid, 1) << "the daemon did not start";
            EXPECT_TRUE(processEnds(pid)) << "the daemon " << pid << " outlived its script";
            kill(pid, SIGKILL);
        }
    }
}

// Whatever the agent blocks (its stop signals, in every thread), ignores or leaves
// open without close-on-exec, a program it starts gets the default signals and
// only the standard descriptors: a hidden run, a detached start (through a shell,
// which ignores SIGINT and SIGQUIT for what it starts in the background) and
// systemctl, here a stand-in first on PATH.
TEST_F(ProcessTest, AStartedProgramGetsNoBlockedSignalAndNoDescriptorOfTheAgent) {
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(helperProgram(), bin / "systemctl");
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousAction {};
    sigaction(SIGUSR2, &ignore, &previousAction);

    const std::string fd = std::to_string(leaked);
    const fs::path report = dir.path() / "inherited";
    const struct {
        const char* starter;
        std::function<std::string()> start;
    } starters[] = {
        {"runHidden",
         [&] {
             platform::runHidden(helperProgram(), "helper inherited " + fd + " \"" + report.string() + "\"", 60);
             return readFile(report);
         }},
        {"startDetached",
         [&] {
             if (platform::startDetached(helperProgram(), {"helper", "inherited", fd, report.string()}) != 0) {
                 return std::string();
             }
             // The shell ends at once; the program writes its report when it runs.
             return waitForFile(report);
         }},
        {"runSystemctl",
         [&] {
             return platform::posix::runSystemctl({"helper", "inherited", fd}, true).output;
         }},
    };
    for (const auto& s : starters) {
        SCOPED_TRACE(s.starter);
        fs::remove(report);
        std::istringstream words(s.start());
        std::string blockedSet, ignoredSet;
        int open = -1;
        words >> blockedSet >> ignoredSet >> open;
        ASSERT_FALSE(ignoredSet.empty()) << "the program did not report";
        const auto has = [](const std::string& set, int number) {
            return (std::strtoull(set.c_str(), nullptr, 16) >> (number - 1) & 1) != 0;
        };
        EXPECT_FALSE(has(blockedSet, SIGUSR1)) << "blocked: " << blockedSet;
        EXPECT_FALSE(has(ignoredSet, SIGUSR2)) << "ignored: " << ignoredSet;
        EXPECT_EQ(open, 0) << "descriptor " << fd << " reached the program";
    }

    sigaction(SIGUSR2, &previousAction, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    close(leaked);
    setenv("PATH", oldPath.c_str(), 1);
}

// systemctl is looked for on PATH as posix_spawnp looks: a file that is not
// executable, or a path through a file, moves on to the next entry; an empty entry
// is the working directory; what is found nowhere says why.
TEST_F(ProcessTest, SystemctlIsFoundOnPathAsPosixSpawnpFindsIt) {
    const fs::path runs = dir.path() / "runs";
    const fs::path refused = dir.path() / "refused";
    const fs::path empty = dir.path() / "empty";
    for (const fs::path& folder : {runs, refused, empty}) fs::create_directories(folder);
    fs::create_symlink(helperProgram(), runs / "systemctl");
    fs::create_symlink(helperProgram(), dir.path() / "systemctl");
    dir.write("refused/systemctl", "exit 9\n");  // mode 0644
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    const struct {
        const char* label;
        std::string path;
        int spawnError;
        int status;
    } rows[] = {
        {"found", runs.string(), 0, 4},
        {"after a file that is not executable", refused.string() + ":" + runs.string(), 0, 4},
        {"after a path through a file", (refused / "systemctl").string() + ":" + runs.string(), 0, 4},
        {"an empty entry is the working directory", empty.string() + ":", 0, 4},
        {"only not executable", refused.string(), EACCES, -1},
        {"nowhere", empty.string(), ENOENT, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        setenv("PATH", row.path.c_str(), 1);
        const platform::posix::SystemctlRun run = platform::posix::runSystemctl({"helper", "exit", "4"});
        EXPECT_EQ(run.spawnError, row.spawnError);
        EXPECT_EQ(run.status, row.status);
    }
    setenv("PATH", oldPath.c_str(), 1);
}

// A record can never name init, however it was made: in a pid namespace of its own
// the shell that runs the helper is process 1, and a kill that reached it, its
// group or its descendants would end the helper before it could say so.
TEST_F(ProcessTest, ARecordNamingInitEndsNothing) {
    if (geteuid() != 0 || runCommand("unshare --pid --fork --mount-proc true 2>&1").status != 0) {
        GTEST_SKIP() << "needs a pid namespace of its own";
    }
    const std::string boot = platform::currentBootId();
    ASSERT_FALSE(boot.empty());
    const std::string initStart = "$(cut -d' ' -f22 /proc/1/stat)";
    const struct {
        const char* label;
        std::string record;  // id, start time, session
    } cases[] = {
        {"init with its start time", "1 " + initStart + " 1"},
        {"init in no session", "1 " + initStart + " 0"},
        {"no process", "0 " + initStart + " 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CommandRun run = runCommand("timeout 20 unshare --pid --fork --mount-proc sh -c " +
                                          shellQuote(shellQuote(helperProgram()) + " helper end-recorded " + c.record +
                                                     " " + boot + "; echo \"ended $?\"; sleep 0.2; echo 'init lives'") +
                                          " 2>&1");
        EXPECT_EQ(run.out, "ended 0\ninit lives\n");
    }
}
#endif

}  // namespace
