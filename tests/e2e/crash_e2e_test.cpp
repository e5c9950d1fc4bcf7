// Crash safety of an install, against the real binary. The agent is killed with
// SIGKILL, together with everything it started (as a service manager ends a
// crashed service), at many points of an install, then started again with the same
// answer from the server. Until the new version has passed its supervision, the old
// version's files must exist byte for byte in installPath or in
// <installPath>.BRIMLOCK; after the restart the install ends in the new version, or
// in the old one when the new one cannot pass.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/process_tree.h"
#include "support/run_command.h"

namespace fs = std::filesystem;

namespace {

constexpr int kModuleId = 501;
constexpr int kFileId = 7;
const char* const kModule = "crashy";

// A directory tree as relative path -> kind and content: equal trees are equal
// byte for byte. Empty when the root does not exist.
using Tree = std::map<std::string, std::string>;

Tree readTree(const fs::path& root) {
    Tree tree;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(root, error))) return tree;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string relative = fs::relative(it->path(), root).string();
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            tree[relative] = "link:" + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            tree[relative] = "dir";
        } else {
            tree[relative] = "file:" + readFile(it->path());
        }
    }
    return tree;
}

// The data files of a version: `count` files, a hundred to a directory.
std::string dataFile(int index) { return "data/d" + std::to_string(index / 100) + "/f" + std::to_string(index); }

enum class Phase { Download, AfterBackup, Installer, Supervision, Rollback, FinalRemoval };

// One phase of the install and the kills made in it.
struct KillPhase {
    const char* label;
    Phase phase;
    int oldFiles;             // data files of the version in place before the install
    int newFiles;             // data files the new version's installer writes
    bool newVersionPasses;    // whether its trystart passes, so that a restart ends in it
    std::vector<int> delaysMs;  // one kill for each: this long after the phase's signal
    std::vector<int> probes;    // Supervision: the probe after which each kill's delay starts
};

void PrintTo(const KillPhase& phase, std::ostream* out) { *out << phase.label; }

class CrashE2eTest : public AgentE2eTest, public ::testing::WithParamInterface<KillPhase> {
protected:
    void SetUp() override {
        AgentE2eTest::SetUp();
        path_ = modulePath(kModule);
        backup_ = path_ + ".BRIMLOCK";
        ctl_ = root() / "ctl";
        fs::create_directories(ctl_);
        writePackage("next.sh", installer());
    }

    // What the server asks for: the install (status 1), which the agent repeats at
    // every poll, or once that has begun for the last time, only watching.
    void askForInstall() const { writeState({stateEntry(1, kModuleId, kFileId, kModule, path_, "next.sh")}); }
    void askForWatchOnly() const { writeState({stateEntry(0, kModuleId, kFileId, kModule, path_)}); }

    // The new version's installer. It signals its start, holds while told to, then
    // lays out version.txt, the data files, and scripts that signal their runs: the
    // probe passes unless told to fail.
    std::string installer() const {
        const std::string c = ctl_.string();
        return "#!/bin/sh\n"
               "P='@BRIMLOCK_INSTALL_PATH@'\n"
               "C='" + c + "'\n"
               "echo $$ > \"$C/installer.pid\"\n"
               ": > \"$C/installer.started\"\n"
               "[ -f \"$C/hold\" ] && sleep 3600\n"
               "n=$(cat \"$C/files\")\n"
               "mkdir -p \"$P/admin\"\n"
               "printf 'new\\n' > \"$P/version.txt\"\n"
               "i=0\n"
               "while [ $i -lt $n ]; do\n"
               "  d=\"$P/data/d$((i / 100))\"\n"
               "  [ $((i % 100)) -eq 0 ] && mkdir -p \"$d\"\n"
               "  printf 'new %d\\n' $i > \"$d/f$i\"\n"
               "  i=$((i + 1))\n"
               "done\n"
               "cat > \"$P/admin/trystart.bat\" <<EOF\n"
               "echo probe >> '" + c + "/probes'\n"
               "exit \\$(cat '" + c + "/trystart.exit' 2>/dev/null || echo 1)\n"
               "EOF\n"
               "cat > \"$P/admin/stop.bat\" <<EOF\n"
               ": > '" + c + "/stopped'\n"
               "EOF\n"
               "exit 0\n";
    }

    // Lays out the version in place before the install, with binary content and an
    // empty directory; its probe passes and its stop script succeeds. Returns it.
    Tree layOutOldVersion(int files) const {
        writeModuleFile(kModule, "version.txt", "old\n");
        writeModuleFile(kModule, "bin/blob", std::string("\0\1\2\xff old", 8));
        writeModuleFile(kModule, "admin/trystart.bat", "exit 1\n");
        writeModuleFile(kModule, "admin/stop.bat", "exit 0\n");
        fs::create_directories(fs::path(path_) / "empty");
        for (int i = 0; i < files; ++i) writeModuleFile(kModule, dataFile(i), "old " + std::to_string(i) + "\n");
        return readTree(path_);
    }

    // Everything of the previous round goes: the module, its backup, the agent's
    // journal, markers and package, and the control files.
    void clearRound() const {
        for (const fs::path& gone : {fs::path(path_), fs::path(backup_), instance() / "journal",
                                     instance() / "modules", instance() / "installer.exe", ctl_}) {
            fs::remove_all(gone);
        }
        fs::create_directories(ctl_);
    }

    void setControl(const std::string& name, const std::string& text) const { std::ofstream(ctl_ / name) << text; }

    size_t probes() const {
        const std::string text = readFile(ctl_ / "probes");
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    bool journalled() const {
        std::error_code error;
        return fs::is_directory(instance() / "journal") && !fs::is_empty(instance() / "journal", error);
    }

    // Polls tightly (a kill point may last milliseconds) until the condition holds.
    // The bound only catches a hang: under the sanitizers on two cores busy with
    // other tests, a restarted agent took over 30 s to reach its installer.
    bool signalled(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(120)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return true;
    }

    void killAgent() {
        const int pid = childRunning(instance() / "pvBrimlock");
        ASSERT_GT(pid, 0) << "no agent to kill\n" << diagnostics();
        killProcessTree(pid);
    }

    // What a kill left, for the summary: what installPath and the backup hold, and
    // whether there is a journal.
    std::string landing(const Tree& old, const Tree& installed, const Tree& backup) const {
        auto describe = [&](const Tree& tree) -> std::string {
            if (tree.empty()) return "none";
            if (tree == old) return "old";
            // The installer writes the new version's scripts last.
            if (tree.count("admin/stop.bat") != 0 && tree.count("version.txt") != 0 &&
                tree.at("version.txt") == "file:new\n") {
                return "new";
            }
            return "partial";
        };
        return "installPath=" + describe(installed) + " backup=" + describe(backup) +
               (journalled() ? " journal" : " no journal");
    }

    std::string path_;
    std::string backup_;
    fs::path ctl_;
    int resets_ = 0;  // kills of an agent at rest between rounds
};

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace

TEST_P(CrashE2eTest, OldVersionSurvivesEveryKillAndTheRestartEndsInAWorkingVersion) {
    const KillPhase& phase = GetParam();
    std::map<std::string, int> landings;
    for (size_t round = 0; round < phase.delaysMs.size(); ++round) {
        const int delay = phase.delaysMs[round];
        SCOPED_TRACE("kill " + std::to_string(round + 1) + ", " + std::to_string(delay) + " ms after the signal");
        clearRound();
        askForInstall();
        const Tree old = layOutOldVersion(phase.oldFiles);
        setControl("files", std::to_string(phase.newFiles) + "\n");
        if (!phase.newVersionPasses) setControl("trystart.exit", "0\n");
        if (phase.phase == Phase::AfterBackup) setControl("hold", "");
        if (phase.phase == Phase::Download) {
            ASSERT_TRUE(control(R"({"faults":{"package":"slow:1500"}})"));
        }
        const size_t polls = requests("CheckModules").size();
        const size_t reported = reports(kModuleId).size();
        const size_t restores = count(agentLog(), "restore interrupted install of " + path_ + " succ.");

        ASSERT_NO_FATAL_FAILURE(startAgent());
        bool reached = false;
        switch (phase.phase) {
        case Phase::Download:
            reached = signalled([&] { return requests("CheckModules").size() > polls; });
            break;
        case Phase::AfterBackup:
        case Phase::Installer:
            reached = signalled([&] { return fs::exists(ctl_ / "installer.started"); });
            break;
        case Phase::Supervision:
            reached = signalled([&] { return probes() >= static_cast<size_t>(phase.probes[round]); });
            break;
        case Phase::Rollback:
            // The new version's stop script runs right before the rollback.
            reached = signalled([&] { return fs::exists(ctl_ / "stopped"); });
            break;
        case Phase::FinalRemoval:
            // The journal goes right before the backup's removal.
            reached = signalled([&] { return probes() >= 5; }) && signalled([&] { return !journalled(); });
            break;
        }
        ASSERT_TRUE(reached) << "the kill point was never reached\n" << diagnostics();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ASSERT_NO_FATAL_FAILURE(killAgent());

        const Tree installedAtKill = readTree(path_);
        const Tree backupAtKill = readTree(backup_);
        const std::string landed = landing(old, installedAtKill, backupAtKill);
        ++landings[landed];
        // With both, the restart must move the backup back before anything else.
        const bool restorable = journalled() && fs::exists(backup_);
        // The version that must not be lost: the old one, or once the new one has
        // passed its supervision, that one.
        Tree lastGood = old;
        if (phase.phase == Phase::FinalRemoval) {
            lastGood = installedAtKill;
            EXPECT_EQ("file:new\n", lastGood.count("version.txt") ? lastGood.at("version.txt") : "") << landed;
            EXPECT_EQ(1u, lastGood.count(dataFile(phase.newFiles - 1))) << landed;
        } else {
            EXPECT_TRUE(installedAtKill == old || backupAtKill == old)
                << "the old version is lost after the kill: " << landed << "\n" << diagnostics();
        }

        // The same answer again, without the fault and without the hold.
        ASSERT_TRUE(control(R"({"clear":true})"));
        fs::remove(ctl_ / "hold");
        fs::remove(ctl_ / "installer.started");
        ASSERT_NO_FATAL_FAILURE(startAgent());
        // While the next installer runs, its backup is the last good version.
        ASSERT_TRUE(signalled([&] { return fs::exists(ctl_ / "installer.started"); })) << diagnostics();
        // Otherwise the next poll, a few seconds after the report, would start the
        // install again under the checks below.
        askForWatchOnly();
        EXPECT_TRUE(readTree(backup_) == lastGood)
            << "the restarted install backed up another version: " << landed << "\n" << diagnostics();
        ASSERT_TRUE(waitForReports(kModuleId, reported + 1)) << diagnostics();

        const Json::Value report = para(reports(kModuleId)[reported]);
        const Tree installed = readTree(path_);
        if (phase.newVersionPasses) {
            EXPECT_EQ(0, report["status"].asInt()) << diagnostics();
            EXPECT_EQ("install succ.", report["msg"].asString());
            ASSERT_EQ(1u, installed.count("version.txt"));
            EXPECT_EQ("file:new\n", installed.at("version.txt"));
            EXPECT_EQ(1u, installed.count(dataFile(phase.newFiles - 1)));
        } else {
            EXPECT_EQ(6, report["status"].asInt()) << diagnostics();
            EXPECT_TRUE(installed == old) << "the old version did not come back\n" << diagnostics();
        }
        EXPECT_FALSE(fs::exists(backup_));
        EXPECT_FALSE(journalled());
        // The start-up restore ran exactly when the kill left a journal and a backup.
        EXPECT_EQ(restores + (restorable ? 1 : 0),
                  count(agentLog(), "restore interrupted install of " + path_ + " succ."))
            << landed << "\n" << diagnostics();
        if (round + 1 < phase.delaysMs.size()) {
            ASSERT_NO_FATAL_FAILURE(killAgent());
            ++resets_;
        }
    }

    // Where the kills landed, for the record; timing decides it, so it is not asserted.
    std::cout << "[ kills    ] " << phase.label << ": " << phase.delaysMs.size() << " at the kill point, " << resets_
              << " at rest";
    for (const auto& [landed, times] : landings) std::cout << "; " << times << "x " << landed;
    std::cout << std::endl;
}

// Only the agent ends, as a service manager stops a service whose other processes
// it leaves alone (systemd's KillMode=process), as SIGTERM or Ctrl-C reach an agent
// started by hand, or as a crash of the agent alone: its installer, holding for a
// while, would then write the new version into whatever the next start restores. A
// stop (as a service or by hand) ends it before the agent exits with 0; after a
// kill, the next start ends it before it restores anything.
using AgentAloneE2eTest = CrashE2eTest;

TEST_F(AgentAloneE2eTest, NoStepOfAnInstallOutlivesAStopOrTheRestoreAfterAKill) {
    const struct {
        const char* label;
        int signal;
        bool asService;  // SIGTERM reaches the service runtime as the stop control
        bool stops;      // the agent ends the step itself and exits with 0
    } cases[] = {{"stopped as a service", SIGTERM, true, true},
                 {"stopped by hand", SIGTERM, false, true},
                 {"interrupted by hand", SIGINT, false, true},
                 {"killed alone", SIGKILL, false, false}};
    const NotifySocket notify(root() / "notify");
    ASSERT_TRUE(notify.bound());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        clearRound();
        askForInstall();
        const Tree old = layOutOldVersion(20);
        setControl("files", "20\n");
        setControl("hold", "");
        const size_t reported = reports(kModuleId).size();
        AgentOptions options;
        if (c.asService) options.launcher = {"/usr/bin/env", "NOTIFY_SOCKET=" + (root() / "notify").string()};
        ASSERT_NO_FATAL_FAILURE(startAgent(options));
        ASSERT_TRUE(signalled([&] { return fs::exists(ctl_ / "installer.started"); })) << diagnostics();
        const int installer = std::atoi(readFile(ctl_ / "installer.pid").c_str());
        ASSERT_GT(installer, 0);

        const int agent = childRunning(instance() / "pvBrimlock");
        ASSERT_GT(agent, 0);
        ASSERT_EQ(0, kill(agent, c.signal));
        ASSERT_TRUE(processEnded(agent, std::chrono::seconds(10))) << diagnostics();
        if (c.stops) {
            EXPECT_EQ(0, stopAgent(SIGKILL)) << diagnostics();
            EXPECT_TRUE(processEnded(installer, std::chrono::milliseconds(0)))
                << "the installer outlived the stopped agent\n" << diagnostics();
            EXPECT_NE(std::string::npos, agentLog().find("execute .\\installer.exe ended with the processes it "
                                                         "started: the agent is stopping."))
                << diagnostics();
        } else {
            ASSERT_FALSE(processEnded(installer, std::chrono::milliseconds(0))) << "the kill reached the installer";
        }
        EXPECT_TRUE(readTree(backup_) == old);

        fs::remove(ctl_ / "hold");
        fs::remove(ctl_ / "installer.started");
        ASSERT_NO_FATAL_FAILURE(startAgent());
        ASSERT_TRUE(signalled([&] { return fs::exists(ctl_ / "installer.started"); })) << diagnostics();
        askForWatchOnly();
        EXPECT_TRUE(processEnded(installer, std::chrono::milliseconds(0)))
            << "the interrupted installer still runs beside the restored version\n" << diagnostics();
        EXPECT_TRUE(readTree(backup_) == old) << "the restarted install backed up another version\n" << diagnostics();
        if (!c.stops) {
            EXPECT_NE(std::string::npos, agentLog().find("install step " + std::to_string(installer) +
                                                         " of an interrupted install ended."))
                << diagnostics();
        }
        ASSERT_TRUE(waitForReports(kModuleId, reported + 1)) << diagnostics();
        EXPECT_EQ("install succ.", para(reports(kModuleId)[reported])["msg"].asString()) << diagnostics();
        EXPECT_EQ("file:new\n", readTree(path_)["version.txt"]);
        EXPECT_FALSE(fs::exists(backup_));
        EXPECT_FALSE(journalled());
        if (&c != &cases[std::size(cases) - 1]) {
            ASSERT_NO_FATAL_FAILURE(killAgent());
        }
    }
}

// A second agent started in the folder of a running one (by hand, or as a second
// service) says so and leaves: it would restore the first one's journal under it
// and share its package file. The commands that do not run the agent still work.
TEST_F(AgentAloneE2eTest, ASecondAgentInTheSameFolderSaysSoAndTouchesNothing) {
    clearRound();
    askForInstall();
    const Tree old = layOutOldVersion(20);
    setControl("files", "20\n");
    setControl("hold", "");
    ASSERT_NO_FATAL_FAILURE(startAgent());
    ASSERT_TRUE(signalled([&] { return fs::exists(ctl_ / "installer.started"); })) << diagnostics();
    const int first = childRunning(instance() / "pvBrimlock");
    ASSERT_GT(first, 0);
    const std::string log = agentLog();
    const std::string package = readFile(instance() / "installer.exe");
    const Tree journal = readTree(instance() / "journal");
    ASSERT_TRUE(journalled());
    const size_t requestsBefore = records().size();

    // Bounded: a second agent that ran would poll for ever.
    const CommandRun second = runCommand("timeout 20 " + shellQuote((instance() / "pvBrimlock").string()) + " 2>&1");
    EXPECT_EQ(1, second.status);
    EXPECT_EQ("another Brimlock agent (process " + std::to_string(first) + ") runs in this folder, exiting\n",
              second.out);
    EXPECT_EQ(log, agentLog());
    EXPECT_EQ(package, readFile(instance() / "installer.exe"));
    EXPECT_TRUE(journal == readTree(instance() / "journal"));
    EXPECT_TRUE(readTree(backup_) == old);
    EXPECT_EQ(requestsBefore, records().size());

    // reset and help still work beside the running agent.
    const CommandRun reset = runCommand("timeout 20 " + shellQuote((instance() / "pvBrimlock").string()) + " reset");
    EXPECT_EQ(0, reset.status) << reset.out;
    EXPECT_EQ(1u, requests("ResetState").size()) << diagnostics();
    const CommandRun help = runCommand(shellQuote((instance() / "pvBrimlock").string()) + " help");
    EXPECT_EQ(1, help.status);
    EXPECT_NE(std::string::npos, help.out.find("usage: pvBrimlock"));
    EXPECT_EQ(first, childRunning(instance() / "pvBrimlock"));
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, CrashE2eTest,
    ::testing::Values(
        // The package answer is held back for 1.5 s.
        KillPhase{"DuringTheDownload", Phase::Download, 20, 20, true, {0, 400, 900}, {}},
        // The installer's first line signals, then it holds.
        KillPhase{"RightAfterTheBackup", Phase::AfterBackup, 20, 20, true, {0, 50, 200}, {}},
        // The installer writes 20000 files, about a third of a second.
        KillPhase{"DuringTheInstaller", Phase::Installer, 20, 20000, true, {0, 30, 80, 150, 250}, {}},
        KillPhase{"DuringTheSupervision", Phase::Supervision, 20, 20, true, {0, 100, 300, 0, 250}, {1, 2, 3, 5, 5}},
        // The new version fails its probes; its 10000 files take a while to remove.
        KillPhase{"DuringTheRollback", Phase::Rollback, 20, 10000, false, {0, 20, 35, 50, 80}, {}},
        // The old version is big, so that removing the accepted install's backup takes a while.
        KillPhase{"DuringTheFinalRemovalOfTheBackup", Phase::FinalRemoval, 20000, 20, true, {0, 10, 30, 60}, {}}),
    [](const ::testing::TestParamInfo<KillPhase>& run) { return std::string(run.param.label); });
