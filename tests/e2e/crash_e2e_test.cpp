// Crash safety of an install, against the real binary. The agent is killed with
// SIGKILL, together with everything it started (as a service manager ends a
// crashed service), at each step of an install, then started again with the same
// answer from the server. Each kill is placed by the step that has just begun (a
// request the server records, a script of the test's that says it runs and waits,
// the first removal in a folder), and what it leaves is asserted: what installPath
// and <installPath>.BRIMLOCK hold and whether the journal names the install. Until
// the new version has passed its supervision, the old version's files must exist
// byte for byte in one of the two; after the restart the install ends in the new
// version, or in the old one when the new one cannot pass.

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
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

// What the new version's installer writes, but for its two scripts.
Tree newVersion(int files) {
    Tree tree{{"admin", "dir"}, {"data", "dir"}, {"version.txt", "file:new\n"}};
    for (int i = 0; i < files; ++i) {
        tree["data/d" + std::to_string(i / 100)] = "dir";
        tree[dataFile(i)] = "file:new " + std::to_string(i) + "\n";
    }
    return tree;
}

// Watches every directory of a tree for an entry's removal: the sign that a
// removal of the tree has begun.
class RemovalWatch {
public:
    explicit RemovalWatch(const fs::path& root) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        watching_ = fd_ >= 0 && inotify_add_watch(fd_, root.c_str(), IN_DELETE) >= 0;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root, error);
             watching_ && !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (fs::is_directory(it->symlink_status())) {
                watching_ = inotify_add_watch(fd_, it->path().c_str(), IN_DELETE) >= 0;
            }
        }
    }
    ~RemovalWatch() {
        if (fd_ >= 0) close(fd_);
    }
    RemovalWatch(const RemovalWatch&) = delete;
    RemovalWatch& operator=(const RemovalWatch&) = delete;

    bool watching() const { return watching_; }
    // How many entries of the tree have been removed so far.
    int removals() {
        alignas(inotify_event) char events[65536];
        for (ssize_t size; (size = read(fd_, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                ++removals_;
            }
        }
        return removals_;
    }

private:
    int fd_ = -1;
    bool watching_ = false;
    int removals_ = 0;
};

// The step that has just begun when a kill comes; each is held or seen as it begins.
enum class KillAt {
    PackageRequested,   // the server has the package request and holds its answer
    OldVersionStops,    // the old version's stop script runs and waits
    InstallerStarts,    // the installer's first line, after the backup; it waits
    FilesWritten,       // the installer has written `at` data files and waits
    ProbeRuns,          // the new version's probe number `at` of its supervision runs and waits
    NewVersionStops,    // the new version failed its probes: its stop script runs and waits
    NewVersionRemoved,  // the rollback's removal of the new version has removed `at` entries
    BackupRemoved,      // the accepted install's removal of the backup has removed `at` entries
};

struct KillPoint {
    KillAt at;
    int count;            // FilesWritten: data files; ProbeRuns: the probe; *Removed: entries
    const char* landing;  // what the kill leaves, as landing() says it
};

// One install, killed at each of its points in turn.
struct KillPhase {
    const char* label;
    int oldFiles;           // data files of the version in place before the install
    int newFiles;           // data files the new version's installer writes
    bool newVersionPasses;  // whether its trystart passes, so that a restart ends in it
    std::vector<KillPoint> kills;
};

void PrintTo(const KillPhase& phase, std::ostream* out) { *out << phase.label; }

// A script's wait while a control file exists, bounded (sleep 1 is 1/120 s real).
std::string waitWhile(const std::string& file, const std::string& dollar = "$") {
    return "w=0; while [ -f '" + file + "' ] && [ " + dollar + "w -lt 5000 ]; do w=" + dollar + "((" + dollar +
           "w + 1)); sleep 1; done\n";
}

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
    // lays out version.txt, the data files (holding after as many as told to), and
    // scripts that signal their runs: the probe passes unless told to fail, and the
    // one numbered in ctl/hold-probe waits; the stop script waits while told to.
    std::string installer() const {
        const std::string c = ctl_.string();
        return "#!/bin/sh\n"
               "P='@BRIMLOCK_INSTALL_PATH@'\n"
               "C='" +
               c +
               "'\n"
               "echo $$ > \"$C/installer.pid\"\n"
               ": > \"$C/installer.started\"\n"
               "[ -f \"$C/hold\" ] && sleep 3600\n"
               "n=$(cat \"$C/files\")\n"
               "h=$(cat \"$C/hold-at\" 2>/dev/null || echo -1)\n"
               "mkdir -p \"$P/admin\"\n"
               "printf 'new\\n' > \"$P/version.txt\"\n"
               "i=0\n"
               "while [ $i -lt $n ]; do\n"
               "  if [ $i -eq $h ]; then : > \"$C/written\"; " +
               waitWhile(c + "/hold-at") +
               "  fi\n"
               "  d=\"$P/data/d$((i / 100))\"\n"
               "  [ $((i % 100)) -eq 0 ] && mkdir -p \"$d\"\n"
               "  printf 'new %d\\n' $i > \"$d/f$i\"\n"
               "  i=$((i + 1))\n"
               "done\n"
               "cat > \"$P/admin/trystart.bat\" <<EOF\n"
               "echo probe >> '" +
               c +
               "/probes'\n"
               "if [ \"\\$(wc -l < '" +
               c + "/probes')\" = \"\\$(cat '" + c +
               "/hold-probe' 2>/dev/null)\" ]; then\n"
               "  : > '" +
               c +
               "/probe-held'\n"
               "  " +
               waitWhile(c + "/hold-probe", "\\$") +
               "fi\n"
               "exit \\$(cat '" +
               c +
               "/trystart.exit' 2>/dev/null || echo 1)\n"
               "EOF\n"
               "cat > \"$P/admin/stop.bat\" <<EOF\n"
               ": > '" +
               c + "/stopped'\n" + waitWhile(c + "/hold-new-stop", "\\$") +
               "EOF\n"
               "exit 0\n";
    }

    // Lays out the version in place before the install, with binary content and an
    // empty directory; its probe passes and its stop script succeeds, after a wait
    // while told to. Returns it.
    Tree layOutOldVersion(int files) const {
        const std::string c = ctl_.string();
        writeModuleFile(kModule, "version.txt", "old\n");
        writeModuleFile(kModule, "bin/blob", std::string("\0\1\2\xff old", 8));
        writeModuleFile(kModule, "admin/trystart.bat", "exit 1\n");
        writeModuleFile(kModule, "admin/stop.bat",
                        ": > '" + c + "/stopping'\n" + waitWhile(c + "/hold-old-stop") + "exit 0\n");
        fs::create_directories(fs::path(path_) / "empty");
        for (int i = 0; i < files; ++i) writeModuleFile(kModule, dataFile(i), "old " + std::to_string(i) + "\n");
        return readTree(path_);
    }

    // Everything of the previous round goes: the module, its backup, the agent's
    // journal, markers and package, and the control files.
    void clearRound() const {
        for (const fs::path& gone : {fs::path(path_), fs::path(backup_), instance() / "journal", instance() / "modules",
                                     instance() / "installer.exe", ctl_}) {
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

    // "journal" when the install's journal names its installPath, and whether the
    // record of a running step (journal/running) is there.
    std::string journalState() const {
        std::string state = "no journal";
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(instance() / "journal", error)) {
            if (entry.path().filename() == "running") continue;
            state = readFile(entry.path()).find(path_ + "\n") != std::string::npos ? "journal" : "another journal";
        }
        return state + (fs::exists(instance() / "journal" / "running") ? ", a step running" : "");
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

    // Holds the install at the kill point, starts the agent and waits until the
    // point is reached. False when it never is.
    bool reach(const KillPoint& kill) {
        const size_t packages = requests("package").size();
        std::unique_ptr<RemovalWatch> removal;
        switch (kill.at) {
            case KillAt::PackageRequested:
                if (!control(R"({"faults":{"package":"slow:3000"}})")) return false;
                break;
            case KillAt::OldVersionStops:
                setControl("hold-old-stop", "");
                break;
            case KillAt::InstallerStarts:
                setControl("hold", "");
                break;
            case KillAt::FilesWritten:
                setControl("hold-at", std::to_string(kill.count) + "\n");
                break;
            case KillAt::ProbeRuns:
                setControl("hold-probe", std::to_string(kill.count) + "\n");
                break;
            case KillAt::NewVersionStops:
            case KillAt::NewVersionRemoved:
                setControl("hold-new-stop", "");
                break;
            case KillAt::BackupRemoved:
                setControl("hold-probe", "5\n");
                break;
        }
        startAgent();
        switch (kill.at) {
            case KillAt::PackageRequested:
                return signalled([&] { return requests("package").size() > packages; });
            case KillAt::OldVersionStops:
                return signalled([&] { return fs::exists(ctl_ / "stopping"); });
            case KillAt::InstallerStarts:
                return signalled([&] { return fs::exists(ctl_ / "installer.started"); });
            case KillAt::FilesWritten:
                return signalled([&] { return fs::exists(ctl_ / "written"); });
            case KillAt::ProbeRuns:
                return signalled([&] { return fs::exists(ctl_ / "probe-held"); });
            case KillAt::NewVersionStops:
                return signalled([&] { return fs::exists(ctl_ / "stopped"); });
            case KillAt::NewVersionRemoved:
                // Watched once the whole new version is in place, then let go.
                if (!signalled([&] { return fs::exists(ctl_ / "stopped"); })) return false;
                removal = std::make_unique<RemovalWatch>(path_);
                fs::remove(ctl_ / "hold-new-stop");
                return removal->watching() && signalled([&] { return removal->removals() >= kill.count; });
            case KillAt::BackupRemoved:
                // The backup goes right after the fifth probe and the journal.
                if (!signalled([&] { return fs::exists(ctl_ / "probe-held"); })) return false;
                removal = std::make_unique<RemovalWatch>(backup_);
                fs::remove(ctl_ / "hold-probe");
                return removal->watching() && signalled([&] { return removal->removals() >= kill.count; });
        }
        return false;
    }

    // What a kill left: what installPath and the backup hold (none, old, new, part
    // of old, part of new, or mixed), and whether a journal names the install.
    std::string landing(const Tree& old, int newFiles, const Tree& installed, const Tree& backup) const {
        const Tree fresh = newVersion(newFiles);
        auto describe = [&](const Tree& tree) -> std::string {
            if (tree.empty()) return "none";
            if (tree == old) return "old";
            bool partOfOld = true, partOfNew = true;
            for (const auto& [path, value] : tree) {
                const auto inOld = old.find(path);
                if (inOld == old.end() || inOld->second != value) partOfOld = false;
                // The new version's scripts are the installer's, not the old ones.
                const bool newScript = (path == "admin/trystart.bat" || path == "admin/stop.bat") &&
                                       (inOld == old.end() || inOld->second != value);
                const auto inNew = fresh.find(path);
                if (!(inNew != fresh.end() && inNew->second == value) && !newScript) partOfNew = false;
            }
            if (partOfOld) return "part of old";
            // The installer writes the new version's scripts last.
            const bool complete = tree.size() == fresh.size() + 2 && tree.count("admin/stop.bat") != 0;
            if (partOfNew) return complete ? "new" : "part of new";
            return "mixed";
        };
        return "installPath=" + describe(installed) + " backup=" + describe(backup) + " " + journalState();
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
    for (size_t round = 0; round < phase.kills.size(); ++round) {
        const KillPoint& kill = phase.kills[round];
        SCOPED_TRACE("kill " + std::to_string(round + 1) + ": " + kill.landing);
        clearRound();
        askForInstall();
        const Tree old = layOutOldVersion(phase.oldFiles);
        setControl("files", std::to_string(phase.newFiles) + "\n");
        if (!phase.newVersionPasses) setControl("trystart.exit", "0\n");
        const size_t reported = reports(kModuleId).size();
        const size_t restores = count(agentLog(), "restore interrupted install of " + path_ + " succ.");

        ASSERT_TRUE(reach(kill)) << "the kill point was never reached\n" << diagnostics();
        ASSERT_NO_FATAL_FAILURE(killAgent());

        const Tree installedAtKill = readTree(path_);
        const Tree backupAtKill = readTree(backup_);
        const std::string landed = landing(old, phase.newFiles, installedAtKill, backupAtKill);
        EXPECT_EQ(kill.landing, landed) << diagnostics();
        if (kill.at == KillAt::FilesWritten) {
            // Exactly the files written before the installer waited.
            EXPECT_EQ(kill.count, static_cast<int>(std::count_if(installedAtKill.begin(), installedAtKill.end(),
                                                                 [](const auto& entry) {
                                                                     return entry.first.rfind("data/d", 0) == 0 &&
                                                                            entry.second != "dir";
                                                                 })));
        }
        // With both, the restart must move the backup back before anything else.
        const bool restorable = journalled() && fs::exists(backup_);
        // The version that must not be lost: the old one, or once the new one has
        // passed its supervision, that one.
        Tree lastGood = old;
        if (kill.at == KillAt::BackupRemoved) {
            lastGood = installedAtKill;
        } else {
            EXPECT_TRUE(installedAtKill == old || backupAtKill == old)
                << "the old version is lost after the kill: " << landed << "\n"
                << diagnostics();
        }

        // The same answer again, without the fault and without the holds.
        ASSERT_TRUE(control(R"({"clear":true})"));
        for (const char* hold :
             {"hold", "hold-at", "hold-probe", "hold-old-stop", "hold-new-stop", "installer.started"}) {
            fs::remove(ctl_ / hold);
        }
        ASSERT_NO_FATAL_FAILURE(startAgent());
        // While the next installer runs, its backup is the last good version.
        ASSERT_TRUE(signalled([&] { return fs::exists(ctl_ / "installer.started"); })) << diagnostics();
        // Otherwise the next poll, a few seconds after the report, would start the
        // install again under the checks below.
        askForWatchOnly();
        EXPECT_TRUE(readTree(backup_) == lastGood)
            << "the restarted install backed up another version: " << landed << "\n"
            << diagnostics();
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
            << landed << "\n"
            << diagnostics();
        if (round + 1 < phase.kills.size()) {
            ASSERT_NO_FATAL_FAILURE(killAgent());
            ++resets_;
        }
    }
    std::cout << "[ kills    ] " << phase.label << ": " << phase.kills.size() << " at their points, " << resets_
              << " at rest" << std::endl;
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
                << "the installer outlived the stopped agent\n"
                << diagnostics();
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
            << "the interrupted installer still runs beside the restored version\n"
            << diagnostics();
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
        KillPhase{"DuringTheDownload",
                  20,
                  20,
                  true,
                  {{KillAt::PackageRequested, 0, "installPath=old backup=none no journal"}}},
        KillPhase{"BeforeTheBackup",
                  20,
                  20,
                  true,
                  {{KillAt::OldVersionStops, 0, "installPath=old backup=none no journal, a step running"}}},
        KillPhase{"RightAfterTheBackup",
                  20,
                  20,
                  true,
                  {{KillAt::InstallerStarts, 0, "installPath=none backup=old journal, a step running"}}},
        KillPhase{"DuringTheInstaller",
                  20,
                  20000,
                  true,
                  {{KillAt::FilesWritten, 0, "installPath=part of new backup=old journal, a step running"},
                   {KillAt::FilesWritten, 1, "installPath=part of new backup=old journal, a step running"},
                   {KillAt::FilesWritten, 10000, "installPath=part of new backup=old journal, a step running"},
                   {KillAt::FilesWritten, 19999, "installPath=part of new backup=old journal, a step running"}}},
        KillPhase{"DuringTheSupervision",
                  20,
                  20,
                  true,
                  {{KillAt::ProbeRuns, 1, "installPath=new backup=old journal, a step running"},
                   {KillAt::ProbeRuns, 3, "installPath=new backup=old journal, a step running"},
                   {KillAt::ProbeRuns, 5, "installPath=new backup=old journal, a step running"}}},
        // The new version fails its probes; its 20000 files take a while to remove.
        KillPhase{"DuringTheRollback",
                  20,
                  20000,
                  false,
                  {{KillAt::NewVersionStops, 0, "installPath=new backup=old journal, a step running"},
                   {KillAt::NewVersionRemoved, 1, "installPath=part of new backup=old journal"},
                   {KillAt::NewVersionRemoved, 10000, "installPath=part of new backup=old journal"}}},
        // The old version is big, so that removing the accepted install's backup takes a while.
        KillPhase{"DuringTheFinalRemovalOfTheBackup",
                  20000,
                  20,
                  true,
                  {{KillAt::BackupRemoved, 1, "installPath=new backup=part of old no journal"},
                   {KillAt::BackupRemoved, 10000, "installPath=new backup=part of old no journal"}}}),
    [](const ::testing::TestParamInfo<KillPhase>& run) { return std::string(run.param.label); });
