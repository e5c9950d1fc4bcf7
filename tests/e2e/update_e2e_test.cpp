// The agent's update of itself (the entry with moduleId 6), end to end with the
// real binary in service mode (fixture: update_e2e_fixture.h).

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/update_e2e_fixture.h"
#include "support/json_document.h"
#include "support/minisign.h"
#include "support/run_command.h"

TEST_F(UpdateE2eTest, AGoodUpdateCommitsAndReportsInstallSuccOnce) {
    std::ofstream(ctl_ / "new-agent", std::ios::binary) << newAgent_;
    writeState({updateEntry()});
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_TRUE(waitUntil([&] { return !updateReports().empty(); })) << diagnostics();
    const auto took = std::chrono::steady_clock::now() - begun;
    const Json::Value report = updateReports().front();
    EXPECT_EQ(0, para(report)["status"].asInt());
    EXPECT_EQ("install succ.", msgOf(report));
    EXPECT_EQ(kUpdateFileId, para(report)["fileId"].asInt());
    EXPECT_TRUE(readFile(instance() / "pvBrimlock") == newAgent_) << "the new executable is not in place";
    EXPECT_EQ("new\n", readFile(fs::path(modulePath(kModule)) / "version.txt"));
    EXPECT_FALSE(fs::exists(modulePath(kModule) + ".BRIMLOCK"));
    EXPECT_FALSE(fs::exists(instance() / "journal" / "known-good" / "pvBrimlock"));
    EXPECT_TRUE(fs::exists(instance() / "modules" / kModule));
    // Marked once the server has accepted the report.
    EXPECT_TRUE(waitUntil([&] { return record().find("state=reported\n") != std::string::npos; })) << record();
    EXPECT_TRUE(containsInOrder(agentLog(), {"update of the agent from version", "update watcher started (update)",
                                             "update watcher: execute .\\journal\\update-installer.exe, ret = 0.",
                                             "committed by version", "install succ."}))
        << diagnostics();
    ASSERT_TRUE(waitUntil([&] { return watcherPid() == 0; })) << "the watcher outlived the commit";
    EXPECT_NE(std::string::npos, agentLog().find("update watcher: the new version committed, the watch ends."));
    Json::Value status;
    EXPECT_TRUE(waitUntil([&] {
        status = parseJsonDocument(readFile(instance() / "status.json"));
        return status["update"]["state"].asString() == "reported";
    })) << status;
    EXPECT_EQ(0, status["update"]["outcome"].asInt());
    EXPECT_FALSE(status["update"]["inProgress"].asBool());
    std::cout << "[ measure ] entry to install succ.: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms real ("
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() * kSpeed / 1000
              << " s agent time); longest time without an agent: " << longestGapMs() << " ms real\n";
    expectNoSecondAttempt(1);
}

// A new version that cannot commit: the watcher puts the old executable and folder
// back at the deadline, the restored agent reports the failure once, and the same
// package asked for again gets that report again without a second attempt.
struct FailingVersion {
    const char* label;
    std::string (*newAgent)(const UpdateE2eTest& test, const std::string& oldAgent);
    int deadline;
    const char* failure;  // part of the reported text
};

void PrintTo(const FailingVersion& version, std::ostream* out) { *out << version.label; }

class FailingUpdateE2eTest : public UpdateE2eTest, public ::testing::WithParamInterface<FailingVersion> {};

TEST_P(FailingUpdateE2eTest, TheOldVersionComesBackAndTheFailureIsReportedOnce) {
    const FailingVersion& c = GetParam();
    deadline_ = c.deadline;
    std::ofstream(ctl_ / "new-agent", std::ios::binary) << c.newAgent(*this, oldAgent_);
    writeState({updateEntry()});
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_TRUE(waitUntil([&] { return !updateReports().empty(); }, std::chrono::seconds(90))) << watchDiagnostics();
    const auto took = std::chrono::steady_clock::now() - begun;
    const Json::Value report = updateReports().front();
    EXPECT_EQ(5, para(report)["status"].asInt());
    EXPECT_NE(std::string::npos, msgOf(report).find(c.failure)) << msgOf(report) << "\n"
                                                                << diagnostics() << "--- service manager\n"
                                                                << readFile(svc_ / "events");
    EXPECT_TRUE(readFile(instance() / "pvBrimlock") == oldAgent_) << "the old executable is not back";
    EXPECT_EQ("old\n", readFile(fs::path(modulePath(kModule)) / "version.txt"));
    EXPECT_FALSE(fs::exists(instance() / "modules" / kModule));
    EXPECT_TRUE(waitUntil([&] { return record().find("state=reported\n") != std::string::npos; })) << record();
    // The watcher's last line follows the start of the service, which may come
    // after the restored agent's report.
    EXPECT_TRUE(waitUntil([&] {
        return containsInOrder(agentLog(),
                               {"update watcher: rolling back", "restore known-good", "update watcher: rolled back"});
    })) << diagnostics();
    std::cout << "[ measure ] " << c.label << ": entry to the failure report "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms real ("
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() * kSpeed / 1000
              << " s agent time, deadline " << c.deadline << " s)\n";
    expectNoSecondAttempt(1);
}

std::string exitsAtStart(const UpdateE2eTest&, const std::string&) { return "#!/bin/sh\nexit 1\n"; }

std::string crashesAfterAMinute(const UpdateE2eTest& test, const std::string& oldAgent) {
    test.writeCrasherForTest();
    return oldAgent + "\n#new-version\n";
}

INSTANTIATE_TEST_SUITE_P(Versions, FailingUpdateE2eTest,
                         ::testing::Values(FailingVersion{"exits at start", exitsAtStart, kDeadline,
                                                          "did not commit within 600 seconds: it never started."},
                                           FailingVersion{"crashes after a minute", crashesAfterAMinute, kSlowDeadline,
                                                          "did not commit within 1800 seconds: started "}),
                         [](const ::testing::TestParamInfo<FailingVersion>& param) {
                             std::string name;
                             for (const char* p = param.param.label; *p != '\0'; ++p) {
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             }
                             return name;
                         });

// The control server refuses every exchange of the new version: no commit, and the
// restored agent reports once the server answers again.
TEST_F(UpdateE2eTest, ANewVersionThatCannotReachTheServerIsRolledBack) {
    deadline_ = kSlowDeadline;
    std::ofstream(ctl_ / "new-agent", std::ios::binary) << newAgent_;
    ASSERT_NO_FATAL_FAILURE(startWithHeldInstaller());
    ASSERT_TRUE(control(R"({"faults":{"all":"refuse:unavailable"}})"));
    fs::remove(ctl_ / "hold");
    ASSERT_TRUE(waitUntil([&] { return agentLog().find("update watcher: rolling back") != std::string::npos; },
                          std::chrono::seconds(60)))
        << diagnostics();
    ASSERT_TRUE(control(R"({"clear":true})"));
    expectRolledBack("the control server accepted none of its exchanges.");
}

// The new version starts while its installer still runs, and the installer's end
// comes after that start; the server answers the new version's first exchange,
// its start-up report, only after the deadline, as an overloaded server may
// (every later exchange is answered at once). The exchange's own limit, the
// setting timeout, is longer than the deadline. One exchange that hangs still
// leaves the new version its probes and a poll within the deadline: it commits.
TEST_F(UpdateE2eTest, ANewVersionWhoseFirstExchangeHangsPastTheDeadlineStillCommits) {
    deadline_ = 3600;
    timeout_ = 7200;
    std::ofstream(ctl_ / "new-agent", std::ios::binary) << newAgent_;
    std::ofstream(ctl_ / "hold-end") << "\n";
    ASSERT_NO_FATAL_FAILURE(startWithHeldInstaller());
    // The old version's start-up report is in; it sends none while its update runs.
    ASSERT_TRUE(control(R"({"faults":{"SendLogs":"slow:40000"}})"));
    fs::remove(ctl_ / "hold");
    ASSERT_TRUE(waitUntil([&] { return agentLog().find("found in state installing.") != std::string::npos; }))
        << diagnostics();
    fs::remove(ctl_ / "hold-end");
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string now = record();
            for (const char* state : {"committed", "reported", "rollingBack", "rolledBack"}) {
                if (now.find("state=" + std::string(state) + "\n") != std::string::npos) return true;
            }
            return false;
        },
        std::chrono::seconds(90)))
        << watchDiagnostics();
    const std::string settled = record();
    ASSERT_TRUE(control(R"({"clear":true})"));
    EXPECT_EQ(std::string::npos, settled.find("state=roll")) << settled << watchDiagnostics();
    expectCommitted();
    expectOneUpdateReport();
}

// The agent killed while the watcher's installer runs: the service manager starts
// the old executable again, which leaves the update to the watcher and skips the
// server's second entry for it; the update then commits as usual.
TEST_F(UpdateE2eTest, TheAgentKilledDuringTheInstallerAndASecondEntryLeaveOneUpdate) {
    std::ofstream(ctl_ / "new-agent", std::ios::binary) << newAgent_;
    ASSERT_NO_FATAL_FAILURE(startWithHeldInstaller());
    const int first = runningAgent();
    ASSERT_GT(first, 0);
    ASSERT_EQ(0, kill(first, SIGKILL));
    ASSERT_TRUE(waitUntil([&] { return runningAgent() > 0 && runningAgent() != first; })) << diagnostics();
    const size_t polls = requests("CheckModules").size();
    ASSERT_TRUE(waitUntil([&] { return requests("CheckModules").size() >= polls + 2; })) << diagnostics();
    EXPECT_NE(std::string::npos, agentLog().find("update of the agent in progress (installing), entry skipped."));
    EXPECT_TRUE(updateReports().empty());
    fs::remove(ctl_ / "hold");
    expectCommitted();
    EXPECT_EQ(1, installerRuns());
    expectOneUpdateReport();
}

// A power cut at each state of the update's record: the watcher, what it runs and
// the agent all killed at once, the service manager's pending jobs lost, then the
// service manager starts the agent again. Each state is held by what the update
// waits on (a script, the service manager, the control server, the record's lock),
// never by a pause.
enum class CutAt {
    Prepared,
    Installing,
    Installed,
    InstallFailed,
    Rejected,
    Committed,
    RollingBack,
    RolledBack,
    Reported
};

struct PowerCut {
    const char* label;
    CutAt state;
    bool commits;         // whether the update ends committed
    const char* failure;  // the reported text when it does not
    int installerRuns;
    bool agentKilled = true;  // false: the watcher's side alone dies, the agent runs on
};

void PrintTo(const PowerCut& cut, std::ostream* out) { *out << cut.label; }

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Holds the writers of the update's record at its lock (.\journal\update.lock): the
// test holds the lock, so the next writer waits for it. Writers are let through
// one at a time: a new lock file, already held, is renamed over the old one before
// the old one is let go, so that the writer after the one let through waits again.
class RecordLockGate {
public:
    explicit RecordLockGate(fs::path lockFile) : lockFile_(std::move(lockFile)) {}
    RecordLockGate(const RecordLockGate&) = delete;
    RecordLockGate& operator=(const RecordLockGate&) = delete;
    ~RecordLockGate() { open(); }

    // Takes the lock of the lock file there is.
    bool close() {
        held_ = ::open(lockFile_.c_str(), O_RDONLY | O_CLOEXEC);
        return held_ >= 0 && flock(held_, LOCK_EX) == 0;
    }

    // Lets every writer go, as a power cut does.
    void open() {
        if (held_ >= 0) ::close(held_);
        held_ = -1;
    }

    // True while a process waits for the lock the gate holds.
    bool writerWaits() const {
        struct stat held {};
        if (held_ < 0 || fstat(held_, &held) != 0) return false;
        std::istringstream locks(readFile("/proc/locks"));
        std::string line;
        while (std::getline(locks, line)) {
            // "1: -> FLOCK  ADVISORY  WRITE 4321 fe:01:1234 0 EOF": the waiter's pid, then the file's device and inode.
            if (line.find(" -> ") == std::string::npos) continue;
            std::istringstream words(line);
            for (std::string word; words >> word;) {
                const size_t cut = word.rfind(':');
                if (std::count(word.begin(), word.end(), ':') == 2 &&
                    word.substr(cut + 1) == std::to_string(held.st_ino)) {
                    return true;
                }
            }
        }
        return false;
    }

    // Lets the waiting writer through; the next one waits again.
    bool passOne() {
        const fs::path next = lockFile_.string() + ".gate";
        const int fd = ::open(next.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || rename(next.c_str(), lockFile_.c_str()) != 0) {
            if (fd >= 0) ::close(fd);
            return false;
        }
        ::close(held_);
        held_ = fd;
        return true;
    }

private:
    fs::path lockFile_;
    int held_ = -1;
};

class PowerCutE2eTest : public UpdateE2eTest, public ::testing::WithParamInterface<PowerCut> {
protected:
    bool recordSays(const char* state) const {
        return record().find("state=" + std::string(state) + "\n") != std::string::npos;
    }

    // The new version's probe: it writes its pid and holds while ctl/hold-probe
    // exists, then passes, or fails when ctl/probe-fails exists.
    void holdNewVersionsProbe() const {
        const std::string c = ctl_.string();
        std::ofstream(ctl_ / "new-trystart")
            << "C='" + c +
                   "'\n"
                   "echo $$ > \"$C/probe.pid\"\n"
                   "n=0\n"
                   "while [ -f \"$C/hold-probe\" ] && [ $n -lt 5000 ]; do n=$((n + 1)); sleep 1; done\n"
                   "[ -f \"$C/probe-fails\" ] && exit 0\n"
                   "exit 1\n";
        std::ofstream(ctl_ / "hold-probe") << "\n";
    }

    // A stop waits at the service manager, which holds its requests.
    bool stopRequested() const {
        std::error_code ignored;
        for (const fs::directory_entry& entry : fs::directory_iterator(svc_, ignored)) {
            if (entry.path().filename().string().rfind("req.", 0) == 0 && readFile(entry.path()) == "stop\n") {
                return true;
            }
        }
        return false;
    }

    // A report of the update that the server refused has arrived.
    bool reportRefused() const { return refusedUpdateReports() > 0; }

    // Holds the update in a state, each by what it waits on there:
    // - prepared: the old version's stop script, before the backup;
    // - installing: the installer, once it runs;
    // - installed: the new version's first probe;
    // - installFailed: the watcher's next write of the record, after the failed
    //   installer's end, which is its rollback's begin;
    // - rejected: likewise, after the new version's failed probes;
    // - committed: the success report, which the control server refuses;
    // - rollingBack: the service manager, which leaves the rollback's stop unanswered;
    // - rolledBack: the failure report, refused as the restored version sends it;
    // - reported: nothing, the update is over.
    void holdIn(CutAt state) {
        const std::string c = ctl_.string();
        writeModuleFile(kModule, "admin/stop.bat",
                        "echo $$ > '" + c +
                            "/stop.pid'\n"
                            "n=0\n"
                            "while [ -f '" +
                            c +
                            "/hold-stop' ] && [ $n -lt 5000 ]; do n=$((n + 1)); sleep 1; done\n"
                            "exit 0\n");
        const bool installerFails = state == CutAt::InstallFailed || state == CutAt::RollingBack ||
                                    state == CutAt::RolledBack;
        if (installerFails) std::ofstream(ctl_ / "installer.exit") << "1\n";
        if (state == CutAt::Prepared) std::ofstream(ctl_ / "hold-stop") << "\n";
        if (state == CutAt::Installing || state == CutAt::InstallFailed) std::ofstream(ctl_ / "hold") << "\n";
        if (state == CutAt::Installed || state == CutAt::Rejected || state == CutAt::Committed) holdNewVersionsProbe();
        if (state == CutAt::RollingBack || state == CutAt::RolledBack) std::ofstream(svc_ / "hold-requests") << "\n";
        writeState({updateEntry()});
        ASSERT_NO_FATAL_FAILURE(startService());
        switch (state) {
            case CutAt::Prepared:
                ASSERT_TRUE(waitUntil([&] { return fs::exists(ctl_ / "stop.pid") && recordSays("prepared"); }))
                    << watchDiagnostics();
                break;
            case CutAt::Installing:
                // The record says installing before the installer starts: the cut
                // comes once the installer has said it runs.
                ASSERT_TRUE(waitUntil([&] {
                    return fs::exists(ctl_ / "installer.started") && recordSays("installing");
                })) << watchDiagnostics();
                break;
            case CutAt::Installed:
                ASSERT_TRUE(waitUntil([&] { return fs::exists(ctl_ / "probe.pid") && recordSays("installed"); }))
                    << watchDiagnostics();
                break;
            case CutAt::InstallFailed:
                ASSERT_TRUE(waitUntil([&] {
                    return fs::exists(ctl_ / "installer.started") && recordSays("installing");
                })) << watchDiagnostics();
                ASSERT_NO_FATAL_FAILURE(passWritesUntil("installFailed", [&] { fs::remove(ctl_ / "hold"); }));
                break;
            case CutAt::Rejected:
                ASSERT_TRUE(waitUntil([&] { return fs::exists(ctl_ / "probe.pid") && recordSays("installed"); }))
                    << watchDiagnostics();
                std::ofstream(ctl_ / "probe-fails") << "\n";
                ASSERT_NO_FATAL_FAILURE(passWritesUntil("rejected", [&] { fs::remove(ctl_ / "hold-probe"); }));
                break;
            case CutAt::Committed:
                ASSERT_TRUE(waitUntil([&] { return fs::exists(ctl_ / "probe.pid") && recordSays("installed"); }))
                    << watchDiagnostics();
                ASSERT_TRUE(control(R"({"faults":{"SendLogs":"refuse:held"}})"));
                fs::remove(ctl_ / "hold-probe");
                ASSERT_TRUE(waitUntil([&] { return reportRefused() && recordSays("committed"); }))
                    << watchDiagnostics();
                break;
            case CutAt::RollingBack:
                ASSERT_TRUE(waitUntil([&] { return stopRequested() && recordSays("rollingBack"); }))
                    << watchDiagnostics();
                break;
            case CutAt::RolledBack:
                ASSERT_TRUE(waitUntil([&] { return stopRequested() && recordSays("rollingBack"); }))
                    << watchDiagnostics();
                ASSERT_TRUE(control(R"({"faults":{"SendLogs":"refuse:held"}})"));
                fs::remove(svc_ / "hold-requests");
                ASSERT_TRUE(waitUntil([&] { return reportRefused() && recordSays("rolledBack"); }))
                    << watchDiagnostics();
                break;
            case CutAt::Reported:
                ASSERT_TRUE(waitUntil([&] { return recordSays("reported") && watcherPid() == 0; }))
                    << watchDiagnostics();
                break;
        }
    }

    // With the record's lock held, `release` lets the update go on; its writers
    // then pass one at a time until the record says `state`, and the next writer
    // (the watcher, to begin its rollback) waits.
    void passWritesUntil(const char* state, const std::function<void()>& release) {
        ASSERT_TRUE(gate_.close());
        release();
        ASSERT_TRUE(waitUntil([&] {
            if (recordSays(state)) return true;
            if (gate_.writerWaits()) {
                EXPECT_TRUE(gate_.passOne());
            }
            return false;
        })) << watchDiagnostics();
        ASSERT_TRUE(waitUntil([&] { return gate_.writerWaits(); })) << "no writer waits after " << state << "\n"
                                                                    << watchDiagnostics();
    }

    void killPid(const fs::path& file) {
        const int pid = std::atoi(readFile(file).c_str());
        if (pid > 0) kill(pid, SIGKILL);
    }

    // Kills the watcher's whole session: the watcher and everything it runs (its
    // systemctl calls, scripts and installer), as a power cut ends them together.
    // Each pass kills every living member, a process the session started while it
    // was read among them, until a pass finds none: a killed process may take a
    // while to die on a busy machine, but it dies.
    void killSessionOf(int pid) {
        const int session = sessionOf(pid);
        if (session <= 0) return;
        ASSERT_TRUE(waitUntil([&] {
            int found = 0;
            std::error_code ignored;
            for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ignored)) {
                const std::string name = entry.path().filename().string();
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                const int member = std::atoi(name.c_str());
                if (sessionOf(member) != session) continue;
                kill(member, SIGKILL);
                ++found;
            }
            return found == 0;
        })) << "session "
            << session << " does not end";
    }

    static int sessionOf(int pid) {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        int parent = 0, group = 0, session = 0;
        fields >> state >> parent >> group >> session;
        // A killed process waits as a zombie for its parent: it has ended.
        return state == "Z" ? 0 : session;
    }

    RecordLockGate gate_{instance() / "journal" / "update.lock"};
};

TEST_P(PowerCutE2eTest, EndsInOneWorkingVersionWithOneReport) {
    const PowerCut& c = GetParam();
    std::ofstream(ctl_ / "new-agent", std::ios::binary) << newAgent_;
    ASSERT_NO_FATAL_FAILURE(holdIn(c.state));
    // Until the outcome is decided, a watcher carries the update.
    const bool settled = c.state == CutAt::Committed || c.state == CutAt::RolledBack || c.state == CutAt::Reported;
    if (!settled) {
        ASSERT_GT(activeWatcherPid(), 0) << watchDiagnostics();
    }
    for (int watcher : watcherPids()) ASSERT_NO_FATAL_FAILURE(killSessionOf(watcher));
    killPid(ctl_ / "stop.pid");
    killPid(ctl_ / "probe.pid");
    if (c.state == CutAt::Installing || c.state == CutAt::InstallFailed) killPid(ctl_ / "installer.runs");
    const int agent = runningAgent();
    if (agent > 0 && c.agentKilled) kill(agent, SIGKILL);
    gate_.open();
    const size_t watchersBefore = count(agentLog(), "update watcher started (");
    for (const char* hold : {"hold-stop", "hold", "hold-probe"}) fs::remove(ctl_ / hold);
    // The power cut also loses the jobs the service manager had not run yet; it
    // starts the enabled service at boot.
    for (const fs::directory_entry& entry : fs::directory_iterator(svc_)) {
        if (entry.path().filename().string().rfind("req.", 0) == 0) fs::remove(entry.path());
    }
    fs::remove(svc_ / "hold-requests");
    ASSERT_TRUE(control(R"({"clear":true})"));
    if (c.commits) {
        expectCommitted();
    } else {
        expectRolledBack(c.failure);
    }
    expectOneUpdateReport();
    EXPECT_EQ(c.installerRuns, installerRuns());
    // A decided outcome is only reported: no watcher is started for it again.
    if (settled) {
        EXPECT_EQ(watchersBefore, count(agentLog(), "update watcher started (")) << diagnostics();
    }
}

const char* const kInstallerFailed = "update failed: execute .\\journal\\update-installer.exe, ret = 1.";

INSTANTIATE_TEST_SUITE_P(
    States, PowerCutE2eTest,
    ::testing::Values(
        PowerCut{"prepared", CutAt::Prepared, false, "interrupted before its installer ran.", 0},
        PowerCut{"preparedWatcherOnly", CutAt::Prepared, false, "interrupted before its installer ran.", 0, false},
        PowerCut{"installing", CutAt::Installing, false, "interrupted while its installer ran, its result is unknown.",
                 1},
        PowerCut{"installed", CutAt::Installed, true, "", 1},
        PowerCut{"installFailed", CutAt::InstallFailed, false, kInstallerFailed, 1},
        PowerCut{"rejected", CutAt::Rejected, false, "update failed: restart more than 3 times in 5 minute.", 1},
        PowerCut{"committed", CutAt::Committed, true, "", 1},
        PowerCut{"rollingBack", CutAt::RollingBack, false, kInstallerFailed, 1},
        PowerCut{"rolledBack", CutAt::RolledBack, false, kInstallerFailed, 1},
        PowerCut{"reported", CutAt::Reported, true, "", 1}),
    [](const ::testing::TestParamInfo<PowerCut>& param) { return std::string(param.param.label); });

// The watcher killed while its installer runs: the installer finishes and restarts
// the service, and the agent that starts finds the update without its watcher; a
// new watcher counts the installer's result as unknown and rolls back.
TEST_F(UpdateE2eTest, TheWatcherKilledDuringTheInstallerRollsBack) {
    std::ofstream(ctl_ / "new-agent", std::ios::binary) << newAgent_;
    ASSERT_NO_FATAL_FAILURE(startWithHeldInstaller());
    const int watcher = activeWatcherPid();
    ASSERT_GT(watcher, 0);
    ASSERT_EQ(0, kill(watcher, SIGKILL));
    fs::remove(ctl_ / "hold");
    expectRolledBack("interrupted while its installer ran, its result is unknown.");
    EXPECT_TRUE(containsInOrder(agentLog(), {"update watcher started (its watcher was not running)"})) << diagnostics();
    expectOneUpdateReport();
}

// The installer that the Windows update package is made of, built for this
// system, made into a package by scripts/update-package.sh with the development
// server's placeholder, which the server fills in with a path of another length,
// and carrying an MSI: the new executable it carries is swapped in, never written over, and the
// service restarted through the service manager; the update then commits as usual.
TEST_F(UpdateE2eTest, TheUpdateInstallerSwapsTheExecutableAndRestartsTheService) {
    const fs::path made = root() / "made";
    writeExecutable(root() / "new-agent", newAgent_);
    // An installer database's header and a body: this host has no product of the
    // agent, so the installer passes the MSI by and swaps the executable.
    writeExecutable(root() / "agent.msi", std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + "database");
    const CommandRun script = runCommand(
        "BRIMLOCK_UPDATE_INSTALLER=" + shellQuote(BRIMLOCK_UPDATE_INSTALLER_PATH) + " bash " +
        shellQuote(BRIMLOCK_UPDATE_PACKAGE_SCRIPT) + " windows " + shellQuote((root() / "new-agent").string()) +
        " --msi " + shellQuote((root() / "agent.msi").string()) + " --out " + shellQuote(made.string()) + " 2>&1");
    ASSERT_EQ(0, script.status) << script.out;
    const std::string package = readFile(script.out.substr(0, script.out.find('\n')));
    ASSERT_NE(std::string::npos, package.find("@BRIMLOCK_INSTALL_PATH@"));
    ASSERT_NE(std::string("@BRIMLOCK_INSTALL_PATH@").size(), modulePath(kModule).size());
    writePackage("agent-update.bin", package);
    writeState({stateEntry(1, kAgentModuleId, kUpdateFileId, kModule, modulePath(kModule), "agent-update.bin")});
    const fs::perms mode = fs::status(instance() / "pvBrimlock").permissions();
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_TRUE(waitUntil([&] { return !updateReports().empty(); }, std::chrono::seconds(90))) << diagnostics();
    const Json::Value report = updateReports().front();
    EXPECT_EQ(0, para(report)["status"].asInt()) << diagnostics();
    EXPECT_EQ("install succ.", msgOf(report));
    EXPECT_TRUE(readFile(instance() / "pvBrimlock") == newAgent_) << "the new executable is not in place";
    // With the mode of the one it replaced (0755, 493), not the umask's (0744, 484).
    EXPECT_EQ(static_cast<unsigned>(mode), static_cast<unsigned>(fs::status(instance() / "pvBrimlock").permissions()));
    // Here a rename replaces the name while the old file runs on; Windows renames
    // the running one aside first (pvBrimlock.exe.old).
    EXPECT_FALSE(fs::exists(instance() / "pvBrimlock.new"));
    // The module folder of the Linux update package: the probe, the stop, the version.
    EXPECT_TRUE(fs::exists(fs::path(modulePath(kModule)) / "admin" / "trystart.bat"));
    EXPECT_TRUE(fs::exists(fs::path(modulePath(kModule)) / "admin" / "stop.bat"));
    EXPECT_EQ(std::string(BRIMLOCK_VERSION) + "\n", readFile(fs::path(modulePath(kModule)) / "version.txt"));
    EXPECT_TRUE(containsInOrder(agentLog(), {"update installer: ./pvBrimlock swapped in, the service is restarted.",
                                             "committed by version"}))
        << diagnostics();
    expectOneUpdateReport();
}

// A rollback goes through the system's installer too: the package that an update
// kept of the version it goes back to (as the Linux update package keeps itself)
// runs in the agent's folder, so the installer's record names that version again.
// Without it, while the failed version's package is kept, the report says that the
// installer still names the failed version. With packageKeys set (the update's own
// package signed by the current key), the kept package runs only when the
// signature kept beside it verifies against the current keys: one kept before the
// keys were set, or signed by a key rotated out since, is left, and the report
// says that the known-good executable came back without it.
enum class KeptSignature { NoKeys, Current, None, RotatedOut };

struct KeptPackageCase {
    const char* name;
    bool previousKept;
    KeptSignature signature;
    // What the report adds; %v stands for the previous version, %k for the id of
    // the rotated-out key.
    const char* added;
};

class KeptPackageUpdateE2eTest : public UpdateE2eTest, public ::testing::WithParamInterface<KeptPackageCase> {};

TEST_P(KeptPackageUpdateE2eTest, TheRollbackRunsThePreviousVersionsKeptPackage) {
    const KeptPackageCase& c = GetParam();
    const CommandRun version = runCommand(shellQuote((instance() / "pvBrimlock").string()) + " version");
    const std::string previous =
        version.out.substr(version.out.find(' ') + 1, version.out.find('\n') - version.out.find(' ') - 1);
    const fs::path kept = instance() / "journal" / "known-good";
    fs::create_directories(kept);
    const std::string ran = (ctl_ / "reinstalled").string();
    const std::string package = "#!/bin/sh\npwd > '" + ran + "'\nexit 0\n";
    const fs::path previousPackage = kept / ("brimlock-agent-package-" + previous + ".exe");
    if (c.previousKept) writeExecutable(previousPackage, package);
    writeExecutable(kept / "brimlock-agent-package-9.9.9.exe", "#!/bin/sh\nexit 0\n");
    MinisignKey old;
    if (c.signature != KeptSignature::NoKeys) {
        fs::create_directories(root() / "keys");
        const MinisignKey current = makeMinisignKey(root() / "keys", "current");
        old = makeMinisignKey(root() / "keys", "old");
        packageKeys_ = current.publicKey;
        // Signed as served: the module's path written in, nothing for the server to bake.
        const fs::path served = root() / "server" / "packages" / "agent-update.sh";
        std::string text = readFile(served);
        text.replace(text.find("@BRIMLOCK_INSTALL_PATH@"), 23, modulePath(kModule));
        writePackage("agent-update.sh", text);
        ASSERT_TRUE(signFile(current, served));
        if (c.signature == KeptSignature::Current) {
            ASSERT_TRUE(signFile(current, previousPackage));
        } else if (c.signature == KeptSignature::RotatedOut) {
            ASSERT_TRUE(signFile(old, previousPackage));
        }
    }
    std::ofstream(ctl_ / "installer.exit") << "1\n";
    writeState({updateEntry()});
    ASSERT_NO_FATAL_FAILURE(startService());
    expectRolledBack("update failed: execute .\\journal\\update-installer.exe, ret = 1.");
    const std::string failure = msgOf(updateReports().front());
    std::string added = c.added;
    for (size_t at; (at = added.find("%v")) != std::string::npos;) added.replace(at, 2, previous);
    if (added.find("%k") != std::string::npos) added.replace(added.find("%k"), 2, old.id);
    EXPECT_EQ("update failed: execute .\\journal\\update-installer.exe, ret = 1." + added, failure);
    const bool runs = c.previousKept && (c.signature == KeptSignature::NoKeys || c.signature == KeptSignature::Current);
    EXPECT_EQ(runs ? fs::canonical(instance()).string() + "\n" : std::string(), readFile(ran));
    if (c.signature != KeptSignature::NoKeys) {
        // The update's package has the signature it was checked by beside it, for
        // the package to keep with itself.
        EXPECT_EQ(readFile(root() / "server" / "packages" / "agent-update.sh.minisig"),
                  readFile(instance() / "journal" / "update-installer.exe.minisig"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kept, KeptPackageUpdateE2eTest,
    ::testing::Values(
        KeptPackageCase{"previousKept", true, KeptSignature::NoKeys, ""},
        KeptPackageCase{"onlyTheFailedOnesKept", false, KeptSignature::NoKeys,
                        " The system's installer still names version 9.9.9: no package of version %v was kept to "
                        "install it again."},
        KeptPackageCase{"signedByTheCurrentKey", true, KeptSignature::Current, ""},
        KeptPackageCase{"keptWithoutSignature", true, KeptSignature::None,
                        " The system's installer may still name the new version: the package of version %v was not "
                        "run, its signature check failed (no signature was kept beside it); the known-good "
                        "executable was restored without it."},
        KeptPackageCase{"signedByARotatedOutKey", true, KeptSignature::RotatedOut,
                        " The system's installer may still name the new version: the package of version %v was not "
                        "run, its signature check failed (unknown key id %k); the known-good executable was "
                        "restored without it."}),
    [](const ::testing::TestParamInfo<KeptPackageCase>& param) { return std::string(param.param.name); });
