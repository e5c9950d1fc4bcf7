#pragma once
// The fixture of the end-to-end tests of the agent's update of itself: the real
// binary in service mode under a stand-in for systemd that starts it again
// whenever it exits (as Restart= does) and takes the watcher's systemctl calls.
// The update package is an installer that lays out the module folder, puts a new
// executable in place the way dpkg does (a new file renamed over the old one) and
// asks for a restart. The clock runs kSpeed times faster, in the agent, the
// watcher and the scripts.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/json_document.h"
#include "support/run_command.h"

namespace fs = std::filesystem;

inline constexpr int kAgentModuleId = 6;
inline constexpr int kUpdateFileId = 13;
inline constexpr const char* kModule = "brimlock-agent";
// The update deadlines, in agent seconds. The deadline runs from the installer's
// end on the fast clock, so the real time of the steps before the outcome the
// test is after counts against it, and a busy machine stretches that time:
// - kDeadline (5 real seconds): a version that never starts, whose outcome
//   no slowness can change;
// - kSlowDeadline (15 real seconds): a version that must start, or pass its five
//   minutes of probes, before the deadline for its outcome to show; the
//   installer and the start alone took five real seconds on two busy cores;
// - kCommitDeadline (a real minute): the updates that commit.
inline constexpr int kDeadline = 600;
inline constexpr int kSlowDeadline = 1800;
inline constexpr int kCommitDeadline = 7200;

inline std::string msgOf(const Json::Value& report) { return para(report)["msg"].asString(); }

class UpdateE2eTest : public AgentE2eTest {
protected:
    void SetUp() override {
        AgentE2eTest::SetUp();
        svc_ = root() / "svc";
        ctl_ = root() / "ctl";
        fs::create_directories(svc_ / "bin");
        fs::create_directories(svc_ / "units");
        fs::create_directories(ctl_);
        std::ofstream(svc_ / "units" / "BrimlockSvc.service") << "[Service]\n";
        writeExecutable(svc_ / "bin" / "systemctl", systemctlScript());
        oldAgent_ = readFile(instance() / "pvBrimlock");
        newAgent_ = oldAgent_ + "\n#new-version\n";
        writeModuleFile(kModule, "admin/trystart.bat", "exit 1\n");
        writeModuleFile(kModule, "version.txt", "old\n");
        writePackage("agent-update.sh", installer());
    }

    std::vector<std::string> agentEnvironment() const override {
        std::vector<std::string> environment = AgentE2eTest::agentEnvironment();
        const char* path = std::getenv("PATH");
        environment.push_back("PATH=" + (svc_ / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
        environment.push_back("BRIMLOCK_UNIT_DIR=" + (svc_ / "units").string());
        return environment;
    }

    void stopModules() override {
        // A test that ended early leaves its holds: the scripts must not wait on them
        // (on the real clock here).
        for (const char* hold : {"hold", "hold-stop", "hold-probe", "hold-end"}) fs::remove(ctl_ / hold);
        fs::remove(svc_ / "hold-requests");
        AgentE2eTest::stopModules();
        // The watcher and what it started outlive the service, as under systemd.
        killProcessesBelow(instance());
        killProcessesBelow(ctl_);
    }

    static void writeExecutable(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    }

    // Hands start, stop and restart to the stand-in and waits for its answer, as
    // systemctl waits for the job unless --no-block.
    std::string systemctlScript() const {
        return "#!/bin/sh\n"
               "D='" +
               svc_.string() +
               "'\n"
               "block=1\n"
               "while [ $# -gt 0 ]; do\n"
               "  case \"$1\" in --no-block) block=0 ;; --quiet|-q) ;; *) break ;; esac\n"
               "  shift\n"
               "done\n"
               "case \"$1\" in\n"
               "  is-active) s=$(cat \"$D/state\" 2>/dev/null); echo \"${s:-inactive}\"; [ \"$s\" = active ]; exit $? ;;\n"
               "  start|stop|restart|try-restart)\n"
               "    id=$$.$(date +%s%N)\n"
               "    echo \"$1\" > \"$D/tmp.$id\"; mv \"$D/tmp.$id\" \"$D/req.$id\"\n"
               "    [ $block = 0 ] && exit 0\n"
               "    n=0\n"
               "    while [ ! -f \"$D/done.$id\" ]; do n=$((n + 1)); [ $n -gt 3000 ] && exit 1; sleep 1; done\n"
               "    rm -f \"$D/done.$id\"; exit 0 ;;\n"
               "esac\n"
               "exit 0\n";
    }

    // The update package: counts its runs, holds while told to, fails at once when
    // told to, lays out the module folder, renames the new executable over the
    // agent's, and has the service restarted (as a package's postinst does); then,
    // while told to, holds its end, as a package whose postinst goes on after the
    // restart does.
    std::string installer() const {
        const std::string c = ctl_.string();
        const std::string a = instance().string();
        return "#!/bin/sh\n"
               "P='@BRIMLOCK_INSTALL_PATH@'\n"
               "C='" +
               c +
               "'\n"
               "A='" +
               a +
               "'\n"
               "echo $$ >> \"$C/installer.runs\"\n"
               ": > \"$C/installer.started\"\n"
               "n=0\n"
               "while [ -f \"$C/hold\" ] && [ $n -lt 5000 ]; do n=$((n + 1)); sleep 1; done\n"
               "[ -f \"$C/installer.exit\" ] && exit $(cat \"$C/installer.exit\")\n"
               "mkdir -p \"$P/admin\"\n"
               "printf 'exit 1\\n' > \"$P/admin/trystart.bat\"\n"
               "[ -f \"$C/new-trystart\" ] && cp \"$C/new-trystart\" \"$P/admin/trystart.bat\"\n"
               "printf 'new\\n' > \"$P/version.txt\"\n"
               "cp \"$C/new-agent\" \"$A/pvBrimlock.new\" && chmod 755 \"$A/pvBrimlock.new\" && "
               "mv \"$A/pvBrimlock.new\" \"$A/pvBrimlock\" || exit 3\n"
               "systemctl try-restart BrimlockSvc.service\n"
               ": > \"$C/restarted\"\n"
               "n=0\n"
               "while [ -f \"$C/hold-end\" ] && [ $n -lt 5000 ]; do n=$((n + 1)); sleep 1; done\n"
               "exit 0\n";
    }

    // Laid out by the installer as the new version's probe (ctl/new-trystart) in
    // place of one that passes: it says the module runs, and at the second probe
    // of an agent's process (a minute after the first) kills that agent with
    // SIGSEGV, as a version that crashes a minute after each start would end. Tied
    // to the agent's own probes, not to a timer beside it, so that however slow
    // the machine, no start of the new version gets through its five probes.
    void writeCrasher() const {
        const std::string c = ctl_.string();
        std::ofstream(ctl_ / "new-trystart") << "C='" + c +
                                                    "'\n"
                                                    "n=$(cat \"$C/probes.$PPID\" 2>/dev/null || echo 0)\n"
                                                    "n=$((n + 1))\n"
                                                    "echo $n > \"$C/probes.$PPID\"\n"
                                                    "[ $n -ge 2 ] && kill -SEGV $PPID\n"
                                                    "exit 1\n";
    }

    // Starts the service with the installer held at its start, and waits for it.
    void startWithHeldInstaller() {
        std::ofstream(ctl_ / "hold") << "\n";
        writeState({updateEntry()});
        ASSERT_NO_FATAL_FAILURE(startService());
        ASSERT_TRUE(waitUntil([&] { return fs::exists(ctl_ / "installer.started"); })) << diagnostics();
    }

    void expectRolledBack(const char* failure) {
        ASSERT_TRUE(waitUntil([&] { return !acceptedUpdateReports().empty(); }, std::chrono::seconds(90)))
            << watchDiagnostics();
        const Json::Value report = acceptedUpdateReports().front();
        EXPECT_EQ(5, para(report)["status"].asInt()) << diagnostics();
        EXPECT_NE(std::string::npos, msgOf(report).find(failure)) << msgOf(report) << "\n"
                                                                  << diagnostics() << "--- service manager\n"
                                                                  << readFile(svc_ / "events");
        EXPECT_TRUE(readFile(instance() / "pvBrimlock") == oldAgent_) << "the old executable is not back";
        EXPECT_EQ("old\n", readFile(fs::path(modulePath(kModule)) / "version.txt"));
        EXPECT_FALSE(fs::exists(modulePath(kModule) + ".BRIMLOCK"));
        EXPECT_TRUE(waitUntil([&] { return record().find("state=reported\n") != std::string::npos; })) << record();
    }

    void expectCommitted() {
        ASSERT_TRUE(waitUntil([&] { return !acceptedUpdateReports().empty(); }, std::chrono::seconds(90)))
            << watchDiagnostics();
        const Json::Value report = acceptedUpdateReports().front();
        EXPECT_EQ(0, para(report)["status"].asInt()) << diagnostics();
        EXPECT_EQ("install succ.", msgOf(report));
        EXPECT_TRUE(readFile(instance() / "pvBrimlock") == newAgent_) << "the new executable is not in place";
        EXPECT_EQ("new\n", readFile(fs::path(modulePath(kModule)) / "version.txt"));
        EXPECT_FALSE(fs::exists(modulePath(kModule) + ".BRIMLOCK"));
    }

    // The update's own report is made once; what follows answers the server's
    // later entries for the same package ("reported again"), one each.
    void expectOneUpdateReport() const {
        auto count = [](const std::string& log, const char* line) {
            size_t found = 0;
            for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++found;
            return found;
        };
        auto counts = [&](size_t& made, size_t& again) {
            const std::string log = agentLog();
            // The new version's own line at its failed probes is no report.
            made = count(log, "][INFO] install succ.\n") + count(log, "][ERROR] update failed: ") -
                   count(log, "][ERROR] update failed: the new version's probes failed");
            again = count(log, "its outcome is reported again");
        };
        size_t made = 0, again = 0;
        // A report the log announces may still be on its way to the server.
        EXPECT_TRUE(waitUntil(
            [&] {
                counts(made, again);
                return updateReports().size() == made + again;
            },
            std::chrono::seconds(10)))
            << updateReports().size() << " reports for " << made << " made and " << again << " again\n"
            << diagnostics();
        // One that the server refused is made again until one is accepted.
        EXPECT_EQ(1u, made - refusedUpdateReports()) << diagnostics();
    }

    Json::Value updateEntry() const {
        return stateEntry(1, kAgentModuleId, kUpdateFileId, kModule, modulePath(kModule), "agent-update.sh");
    }

    void startService() {
        AgentOptions options;
        options.launcher = {BRIMLOCK_SERVICE_STANDIN_PATH, svc_.string()};
        options.settings = {{"updateDeadline", std::to_string(deadline_)}};
        if (timeout_ != 0) options.settings.push_back({"timeout", std::to_string(timeout_)});
        if (!packageKeys_.empty()) options.settings.push_back({"packageKeys", packageKeys_});
        ASSERT_NO_FATAL_FAILURE(startAgent(options));
    }

    // The reports of the update itself: module 6 without the start-up reports.
    std::vector<Json::Value> updateReports() const {
        std::vector<Json::Value> out;
        for (const Json::Value& report : reports(kAgentModuleId)) {
            if (msgOf(report) != "blagent starting.") out.push_back(report);
        }
        return out;
    }

    // The reports of the update that the server accepted, and how many it refused.
    std::vector<Json::Value> acceptedUpdateReports() const {
        std::vector<Json::Value> out;
        for (const Json::Value& report : updateReports()) {
            if (report["answer"]["returnCode"].asInt() == 0) out.push_back(report);
        }
        return out;
    }
    size_t refusedUpdateReports() const { return updateReports().size() - acceptedUpdateReports().size(); }

    int installerRuns() const {
        const std::string text = readFile(ctl_ / "installer.runs");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    std::string record() const { return readFile(instance() / "journal" / "update"); }

    // What a wait for the update's outcome prints when it runs out: the logs, the
    // service manager's events, the record, and every process of the test's (those
    // naming its folder, and the orphans it adopted) with where in the kernel each
    // waits, and who holds the folder's locks, so that a stalled step can be named.
    std::string watchDiagnostics() const {
        const std::string processes =
            "ps -eo pid,ppid,pgid,sid,stat,wchan:32,args | awk -v r=" + shellQuote(root().string()) +
            " -v t=" + std::to_string(getpid()) + " 'NR == 1 || (index($0, r) && !/awk/) || $2 == t'";
        const std::string stacks = "for p in $(" + processes +
                                   " | awk 'NR > 1 {print $1}'); do echo \"$p: $(tr '\\0' ' ' < /proc/$p/cmdline)\";"
                                   " cat /proc/$p/stack 2>/dev/null; done";
        const std::string holders = "for f in /proc/[0-9]*/fd/*; do case $(readlink \"$f\") in " +
                                    shellQuote(instance().string()) + "/*.lock|" + shellQuote(instance().string()) +
                                    "/journal/*.lock) echo \"$f -> $(readlink \"$f\")\" ;; esac; done 2>/dev/null";
        return diagnostics() + "--- service manager\n" + readFile(svc_ / "events") + "--- record\n" + record() +
               "--- processes\n" + runCommand(processes).out + "--- kernel stacks\n" + runCommand(stacks).out +
               "--- lock holders\n" + runCommand(holders).out;
    }

    int runningAgent() const { return std::atoi(readFile(instance() / "agent.lock").c_str()); }

    // A watcher's process id, found by its command line; 0 when none runs.
    int watcherPid() const {
        for (int pid : watcherPids()) return pid;
        return 0;
    }

    std::vector<int> watcherPids() const {
        const std::string program = (instance() / "journal" / "known-good" / "pvBrimlock").string();
        std::vector<int> found;
        std::error_code ignored;
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string line = readFile(entry.path() / "cmdline");
            if (line.rfind(program + '\0' + "update-watch" + '\0', 0) == 0) found.push_back(std::atoi(name.c_str()));
        }
        return found;
    }

    // The watcher that runs the update: the last one whose log line says it took
    // the update up, while it runs. On a busy machine the agent may start another
    // before the first has taken its lock; that one ends without a word.
    int activeWatcherPid() const {
        const std::string log = agentLog();
        const std::string line = "][INFO] update watcher ";
        int last = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            const size_t digits = at + line.size();
            const size_t colon = log.find(": update with package ", digits);
            if (colon != std::string::npos && colon > digits && log.find_first_not_of("0123456789", digits) == colon) {
                last = std::atoi(log.c_str() + digits);
            }
        }
        const std::vector<int> running = watcherPids();
        return std::find(running.begin(), running.end(), last) != running.end() ? last : 0;
    }

    // Longest real time in ms between an exit of the agent and the next start.
    long long longestGapMs() const {
        std::istringstream in(readFile(svc_ / "events"));
        std::string line;
        long long exitAt = -1, longest = 0;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            long long at = 0;
            std::string what;
            words >> at >> what;
            if (what == "exit") exitAt = at;
            if (what == "start" && exitAt >= 0) {
                longest = std::max(longest, at - exitAt);
                exitAt = -1;
            }
        }
        return longest;
    }

    // After the update's report the server asks twice more with the same package:
    // no new attempt, the outcome is reported again.
    void expectNoSecondAttempt(size_t reportsBefore) {
        const size_t polls = requests("CheckModules").size();
        ASSERT_TRUE(waitUntil([&] { return requests("CheckModules").size() >= polls + 2; })) << diagnostics();
        ASSERT_TRUE(waitUntil([&] { return updateReports().size() > reportsBefore; })) << diagnostics();
        EXPECT_EQ(1, installerRuns());
        const std::vector<Json::Value> all = updateReports();
        EXPECT_EQ(msgOf(all.front()), msgOf(all.back()));
    }

public:
    void writeCrasherForTest() const { writeCrasher(); }

protected:
    int deadline_ = kCommitDeadline;
    int timeout_ = 0;          // the setting timeout; 0: the harness's own
    std::string packageKeys_;  // the setting packageKeys; empty: not set
    fs::path svc_;
    fs::path ctl_;
    std::string oldAgent_;
    std::string newAgent_;
};
