// Crash safety of an install: the journal's file, and what an install and the
// start-up restore make of every disk state that a crash at some point of an
// install leaves behind. Each crash is simulated by laying out that state.

#include "deploy/install_journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "deploy/install.h"
#include "deploy/interrupted_install.h"
#include "deploy/md5.h"
#include "deploy/running_program.h"
#include "deploy_fixture.h"
#include "log/status_message.h"
#include "platform/process.h"
#include "support/loopback_server.h"
#include "support/proc_file.h"

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// What a crash at one point of an install leaves on disk, and the version that
// must come out of it.
struct CrashState {
    const char* point;
    std::function<std::string()> layOut;  // lays out the state; the survivor's checksum
    std::vector<std::string> stops;       // stop scripts the start-up restore runs
};

class InstallJournalTest : public DeployTest {
protected:
    InstallJournalTest() {
        module_.name = "demo";
        module_.installPath = path("opt") + "\\demo";
        fs::create_directory(dir_.path() / "opt");
    }

    // One version of a module below the agent directory: binary content, an empty
    // directory and the scripts, labelled so that versions can be told apart.
    // Returns its checksum.
    std::string version(const std::string& root, const std::string& label) const {
        dir_.write(root + "/version.txt", label);
        dir_.write(root + "/lib/data.bin", std::string("\0\1\2", 3) + label + "\xff");
        fs::create_directories(dir_.path() / root / "empty");
        script(root + "/admin/stop.bat", "echo 'stop " + label + "' >> runs.txt");
        script(root + "/admin/trystart.bat", "exit 1");
        return checksum(root);
    }

    // An installer cut short, or a removal half done: some files, no scripts.
    void partial(const std::string& root, const std::string& label) const { dir_.write(root + "/version.txt", label); }

    void journal(const std::string& name, const std::string& installPath) const {
        ASSERT_TRUE(writeInstallJournal({name, installPath}));
    }

    // The package: an installer that lays out the new version in opt/demo, runs
    // the extra shell text and ends with the code.
    void serve(int exitCode, const std::string& tail = "") {
        const std::string target = "'" + (dir_.path() / "opt/demo").string() + "'";
        const std::string package = "#!/bin/sh\necho installer >> runs.txt\nmkdir -p " + target + "/admin\n" +
                                    "printf new > " + target + "/version.txt\n" + "cat > " + target +
                                    "/admin/trystart.bat <<'END'\n" + kTrystart + "END\n" + tail + "exit " +
                                    std::to_string(exitCode) + "\n";
        server_.answer("GET", "/package", package, 200, "application/octet-stream");
        module_.uri = server_.url("/package");
        module_.md5 = md5Hex(package);
    }

    std::string checksum(const std::string& relative) const { return treeChecksum(dir_.path() / relative); }
    bool exists(const std::string& relative) const { return fs::exists(fs::symlink_status(dir_.path() / relative)); }
    std::string journalPath(const std::string& name) const { return "journal/" + md5Hex(name); }

    std::vector<std::string> journalFolder() const {
        std::vector<std::string> names;
        if (!fs::is_directory(dir_.path() / "journal")) return names;
        for (const auto& entry : fs::directory_iterator(dir_.path() / "journal")) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::vector<std::string> runs() const {
        std::vector<std::string> lines;
        std::istringstream text(readFile(dir_.path() / "runs.txt"));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }

    void clear() {
        for (const char* entry : {"opt", "journal", "runs.txt", "logs/brimlock.log", "installer.exe"}) {
            fs::remove_all(dir_.path() / entry);
        }
        fs::create_directory(dir_.path() / "opt");
        hooks_.clearPauses();
    }

    // Every state a crash can leave, from the download to the final removal of the
    // backup. The install directory is opt/demo, its backup opt/demo.BRIMLOCK.
    std::vector<CrashState> crashStates() const {
        return {
            {"during the download or the stop script: nothing moved yet, no journal",
             [this] { return version("opt/demo", "old"); },
             {}},
            {"after the journal, before the backup's move; or after a rollback's move",
             [this] {
                 journal(module_.name, module_.installPath);
                 return version("opt/demo", "old");
             },
             {}},
            {"right after the backup",
             [this] {
                 journal(module_.name, module_.installPath);
                 return version("opt/demo.BRIMLOCK", "old");
             },
             {}},
            {"during the installer, or during a rollback's removal of the new version",
             [this] {
                 journal(module_.name, module_.installPath);
                 partial("opt/demo", "half new");
                 return version("opt/demo.BRIMLOCK", "old");
             },
             {}},
            {"during the supervision: the unaccepted version is complete and may run",
             [this] {
                 journal(module_.name, module_.installPath);
                 version("opt/demo", "unaccepted");
                 return version("opt/demo.BRIMLOCK", "old");
             },
             {"stop unaccepted"}},
            {"during the final removal of the backup, or of a stale one: no journal",
             [this] {
                 partial("opt/demo.BRIMLOCK", "half removed");
                 return version("opt/demo", "accepted");
             },
             {}},
        };
    }

    // trystart.bat of the new version: passes, and notes whether the journal is there.
    const std::string kTrystart = "test -f journal/" + md5Hex("demo") +
                                  " && echo 'journal during probe' >> runs.txt\n"
                                  "exit 1\n";

    LoopbackServer server_;
    ModuleInfo module_;
};

}  // namespace

TEST_F(InstallJournalTest, JournalIsNamedByTheDigestOfTheNameAndHoldsNameAndPath) {
    const struct {
        const char* what;
        std::string name;
        std::string installPath;
    } cases[] = {
        {"plain", "demo", "C:\\Program Files\\demo"},
        {"slashes and dots", "..\\a/../b", "/opt/x"},
        {"line feeds in the name", "two\nlines\n", "C:\\m"},
        {"empty name", "", "C:\\m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        ASSERT_TRUE(writeInstallJournal({c.name, c.installPath}));
        EXPECT_THAT(journalFolder(), ElementsAre(md5Hex(c.name)));
        EXPECT_EQ(readFile(dir_.path() / journalPath(c.name)), c.name + "\n" + c.installPath + "\n");

        const std::optional<InstallJournal> read = readInstallJournal(c.name);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->name, c.name);
        EXPECT_EQ(read->installPath, c.installPath);

        // A second write replaces the first in place.
        ASSERT_TRUE(writeInstallJournal({c.name, "D:\\elsewhere"}));
        EXPECT_EQ(readInstallJournal(c.name)->installPath, "D:\\elsewhere");
        EXPECT_THAT(journalFolder(), ElementsAre(md5Hex(c.name)));

        EXPECT_TRUE(removeInstallJournal(c.name));
        EXPECT_TRUE(removeInstallJournal(c.name));  // none left is success too
        EXPECT_FALSE(readInstallJournal(c.name).has_value());
        EXPECT_THAT(journalFolder(), IsEmpty());
    }
}

TEST_F(InstallJournalTest, UnreadableJournalIsKeptAndStopsTheInstallOfItsModuleAtTheBackup) {
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"cut after the name", "demo\n"},
        {"cut inside the path", "demo\nC:\\mod"},
        {"empty path", "demo\n\n"},
        {"another module's name", "other\nC:\\m\n"},
        {"longer than any journal", "demo\n" + std::string(1 << 20, 'p') + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        dir_.write(journalPath("demo"), c.text);
        const std::string old = version("opt/demo.BRIMLOCK", "old");
        const std::string unread = "ERROR journal ./journal/" + md5Hex("demo") + " cannot be read, kept.";

        EXPECT_FALSE(readInstallJournal("demo").has_value());
        EXPECT_THAT(logEntries(), ElementsAre(unread));
        restoreInterruptedInstalls(settings_);
        // The backup it may guard is neither restored nor removed by an install.
        serve(0);
        EXPECT_EQ(installModule(settings_, module_), 4);
        EXPECT_EQ(statusMessage(),
                  "backup " + module_.installPath + " failed, interrupted install cannot be restored.");
        EXPECT_EQ(readFile(dir_.path() / journalPath("demo")), c.text);
        EXPECT_EQ(checksum("opt/demo.BRIMLOCK"), old);
    }
}

TEST_F(InstallJournalTest, JournalThatCouldNotBeReadBackIsNeverWrittenAndALongOneFromBeforeIsStillRestored) {
    const std::string longPath = module_.installPath + std::string(1 << 20, 'p');
    EXPECT_FALSE(writeInstallJournal({"demo", longPath}));
    EXPECT_THAT(journalFolder(), IsEmpty());
    EXPECT_THAT(logEntries(), ElementsAre("ERROR write journal ./journal/" + md5Hex("demo") + " failed, error = 206."));

    // An agent that took any name wrote this one for a name of 70,000 bytes.
    const std::string longName(70000, 'n');
    journal(longName, module_.installPath);
    partial("opt/demo", "half new");
    const std::string old = version("opt/demo.BRIMLOCK", "old");
    restoreInterruptedInstalls(settings_);
    EXPECT_EQ(checksum("opt/demo"), old);
    EXPECT_THAT(journalFolder(), IsEmpty());
}

TEST_F(InstallJournalTest, InstallAfterACrashAtAnyPointKeepsTheLastGoodVersion) {
    // The new install's installer fails, so its rollback brings back whatever its
    // backup step saved: the version that passed its supervision last.
    for (const CrashState& state : crashStates()) {
        SCOPED_TRACE(state.point);
        clear();
        const std::string survivor = state.layOut();
        const bool journalled = exists(journalPath("demo"));
        const bool backedUp = exists("opt/demo.BRIMLOCK");
        serve(1);

        EXPECT_EQ(installModule(settings_, module_), 5);
        EXPECT_EQ(checksum("opt/demo"), survivor);
        EXPECT_FALSE(exists("opt/demo.BRIMLOCK"));
        EXPECT_THAT(journalFolder(), IsEmpty());

        const std::vector<std::string> entries = logEntries();
        const std::string restored = "INFO restore interrupted install of " + module_.installPath + " succ.";
        const std::string noBackup = "INFO interrupted install of " + module_.installPath +
                                     " left no backup, nothing to restore.";
        EXPECT_EQ(std::count(entries.begin(), entries.end(), restored), journalled && backedUp ? 1 : 0);
        EXPECT_EQ(std::count(entries.begin(), entries.end(), noBackup), journalled && !backedUp ? 1 : 0);
    }
}

TEST_F(InstallJournalTest, StartUpRestoresAnInterruptedInstallAfterStoppingWhatRunsThere) {
    for (const CrashState& state : crashStates()) {
        SCOPED_TRACE(state.point);
        clear();
        const std::string survivor = state.layOut();
        const bool journalled = exists(journalPath("demo"));
        const std::string backup = checksum("opt/demo.BRIMLOCK");

        restoreInterruptedInstalls(settings_);

        EXPECT_EQ(checksum("opt/demo"), survivor);
        EXPECT_THAT(journalFolder(), IsEmpty());
        EXPECT_EQ(runs(), state.stops);
        // A backup without a journal is left for the next install to remove.
        EXPECT_EQ(checksum("opt/demo.BRIMLOCK"), journalled ? "" : backup);
        if (!journalled) {
            EXPECT_EQ(log(), "");
        }
    }
}

TEST_F(InstallJournalTest, StartUpRestoresEveryJournalAndKeepsWhatItCannotRead) {
    ModuleInfo other;
    other.name = "other";
    other.installPath = path("opt") + "\\other";
    journal(module_.name, module_.installPath);
    const std::string demo = version("opt/demo.BRIMLOCK", "old demo");
    journal(other.name, other.installPath);
    version("opt/other", "unaccepted other");
    const std::string otherOld = version("opt/other.BRIMLOCK", "old other");
    dir_.write("journal/" + md5Hex("third") + ".tmp", "thi");  // a crash during a write
    dir_.write("journal/" + md5Hex("fourth"), "garbage");
    dir_.write("journal/notes.txt", "an operator's");

    restoreInterruptedInstalls(settings_);

    EXPECT_EQ(checksum("opt/demo"), demo);
    EXPECT_EQ(checksum("opt/other"), otherOld);
    EXPECT_FALSE(exists("opt/demo.BRIMLOCK"));
    EXPECT_FALSE(exists("opt/other.BRIMLOCK"));
    EXPECT_THAT(journalFolder(), ::testing::UnorderedElementsAre(md5Hex("fourth"), "notes.txt"));
    EXPECT_THAT(runs(), ElementsAre("stop unaccepted other"));
    EXPECT_THAT(logEntries(), Contains("ERROR journal ./journal/" + md5Hex("fourth") + " cannot be read, kept."));
    EXPECT_THAT(logEntries(), Contains("INFO restore interrupted install of " + other.installPath + " succ."));
}

TEST_F(InstallJournalTest, FailedRestoreKeepsJournalAndBackupAndTheNextInstallLeavesBoth) {
    journal(module_.name, module_.installPath);
    const std::string old = version("opt/demo.BRIMLOCK", "old");
    dir_.write("opt/demo", "a file where the module directory belongs");

    restoreInterruptedInstalls(settings_);
    EXPECT_EQ(checksum("opt/demo.BRIMLOCK"), old);
    EXPECT_TRUE(exists(journalPath("demo")));
    EXPECT_THAT(logEntries(),
                Contains("ERROR restore interrupted install of " + module_.installPath + " failed, error = 20."));

    // The file in the module's place refuses the install before any step.
    serve(0);
    EXPECT_EQ(installModule(settings_, module_), 1);
    EXPECT_EQ(statusMessage(), "refused installPath " + module_.installPath + ": it is not a directory.");
    EXPECT_EQ(checksum("opt/demo.BRIMLOCK"), old);
    EXPECT_TRUE(exists(journalPath("demo")));
    EXPECT_FALSE(exists("installer.exe"));

    // Once the obstacle is gone, the next start puts the old version back.
    fs::remove(dir_.path() / "opt/demo");
    restoreInterruptedInstalls(settings_);
    EXPECT_EQ(checksum("opt/demo"), old);
    EXPECT_THAT(journalFolder(), IsEmpty());
}

TEST_F(InstallJournalTest, JournalLivesFromTheBackupUntilTheSupervisionHasPassed) {
    const std::string old = version("opt/demo", "old");
    serve(0, "test -f journal/" + md5Hex("demo") + " && echo 'journal during installer' >> runs.txt\n");

    EXPECT_EQ(installModule(settings_, module_), 0);
    EXPECT_STREQ(statusMessage(), "install succ.");
    EXPECT_EQ(readFile(dir_.path() / "opt/demo/version.txt"), "new");
    EXPECT_FALSE(exists("opt/demo.BRIMLOCK"));
    EXPECT_THAT(journalFolder(), IsEmpty());
    EXPECT_THAT(runs(), ElementsAre("stop old", "installer", "journal during installer", "journal during probe",
                                    "journal during probe", "journal during probe", "journal during probe",
                                    "journal during probe"));
    EXPECT_EQ(hooks_.pauses(), (std::vector<uint32_t>{2000, 2000, 60000, 60000, 60000, 60000, 60000}));
}

// The journal folder made immutable (chattr +i, which binds root too) while the new
// version is supervised, so the journal outlives the accepted install.
TEST_F(InstallJournalTest, AcceptedVersionStaysWhenItsJournalCannotBeRemoved) {
    if (std::system("command -v chattr >/dev/null") != 0) GTEST_SKIP() << "no chattr here";
    version("opt/demo", "old");
    serve(0, "chattr +i journal || echo 'no chattr' >> runs.txt\n");
    struct Unpin {
        fs::path folder;
        ~Unpin() { std::system(("chattr -i '" + folder.string() + "' 2>/dev/null").c_str()); }
    } unpin{dir_.path() / "journal"};

    const int result = installModule(settings_, module_);
    const std::vector<std::string> scripts = runs();
    if (std::find(scripts.begin(), scripts.end(), "no chattr") != scripts.end()) {
        GTEST_SKIP() << "this file system takes no immutable flag";
    }
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(statusMessage(), "install succ.");
    EXPECT_THAT(logEntries(), Contains(HasSubstr("ERROR remove journal ./journal/" + md5Hex("demo") + " failed")));
    EXPECT_THAT(logEntries(),
                Contains("INFO backup " + module_.installPath + ".BRIMLOCK discarded, the accepted version stays."));
    EXPECT_FALSE(exists("opt/demo.BRIMLOCK"));
    EXPECT_FALSE(exists("opt/demo.BRIMLOCK.discarded"));
    EXPECT_TRUE(exists(journalPath("demo")));

    // The next start finds the journal and leaves the accepted version in place.
    const std::string accepted = checksum("opt/demo");
    restoreInterruptedInstalls(settings_);
    EXPECT_EQ(checksum("opt/demo"), accepted);
    EXPECT_EQ(readFile(dir_.path() / "opt/demo/version.txt"), "new");
}

TEST_F(InstallJournalTest, RollbacksRemoveTheJournalOnlyWhenTheyHaveSucceeded) {
    const struct {
        const char* what;
        std::string installerTail;
        std::vector<int> probes;  // trystart's exit codes, or none for the installer's
        int result;
        bool journalKept;
    } cases[] = {
        {"installer fails", "", {}, 5, false},
        {"supervision fails", "", {0, 0, 0, 0}, 6, false},
        // The installer leaves a file where the rollback must remove a directory.
        {"rollback after the installer fails", "rm -rf opt/demo && printf blocked > opt/demo\n", {}, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        const std::string old = version("opt/demo", "old");
        std::string tail = c.installerTail;
        if (!c.probes.empty()) {
            std::string codes;
            for (int code : c.probes) codes += std::to_string(code) + "\\n";
            tail +=
                "printf '" + codes + "' > probes.txt\n" +
                "printf 'c=$(head -n 1 probes.txt); sed -i 1d probes.txt; exit $c\\n' > opt/demo/admin/trystart.bat\n";
        }
        serve(c.result == 5 ? 1 : 0, tail);

        EXPECT_EQ(installModule(settings_, module_), c.result);
        EXPECT_EQ(exists(journalPath("demo")), c.journalKept);
        if (c.journalKept) {
            EXPECT_EQ(checksum("opt/demo.BRIMLOCK"), old);
            // The next start tries again; with the obstacle gone the old version is back.
            fs::remove(dir_.path() / "opt/demo");
            restoreInterruptedInstalls(settings_);
            EXPECT_THAT(journalFolder(), IsEmpty());
        }
        EXPECT_EQ(checksum("opt/demo"), old);
        EXPECT_FALSE(exists("opt/demo.BRIMLOCK"));
    }
}

TEST_F(InstallJournalTest, BackupStepFailuresLeaveNoJournalAndTheModuleInPlace) {
    const struct {
        const char* what;
        std::function<void()> setUp;
        std::function<std::string()> text;
    } cases[] = {
        // No journal is ever written while a stale backup is there: a crash during
        // its removal would leave a journal naming a half-removed tree.
        {"a stale backup that cannot be removed", [this] { dir_.write("opt/demo.BRIMLOCK", "in the way"); },
         [this] { return "backup " + module_.installPath + " failed, errno = 20."; }},
        {"the journal cannot be written", [this] { dir_.write("journal", "a file where the folder belongs"); },
         [this] { return "backup " + module_.installPath + " failed, journal cannot be written."; }},
        {"the backup's move is refused", [this] { module_.installPath = path("opt") + "\\de\"mo"; },
         [this] { return "backup " + module_.installPath + " failed, errno = -1."; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        module_.installPath = path("opt") + "\\demo";
        const std::string old = version("opt/demo", "old");
        c.setUp();
        serve(0);

        EXPECT_EQ(installModule(settings_, module_), 4);
        EXPECT_EQ(statusMessage(), c.text());
        EXPECT_EQ(checksum("opt/demo"), old);
        EXPECT_THAT(journalFolder(), IsEmpty());
    }
}

TEST_F(InstallJournalTest, StaleBackupWithoutJournalIsRemovedAsBefore) {
    const std::string current = version("opt/demo", "current");
    version("opt/demo.BRIMLOCK", "stale");
    serve(0);

    EXPECT_EQ(installModule(settings_, module_), 0);
    EXPECT_EQ(readFile(dir_.path() / "opt/demo/version.txt"), "new");
    EXPECT_FALSE(exists("opt/demo.BRIMLOCK"));
    EXPECT_THAT(logEntries(), Not(Contains(HasSubstr("restore"))));
}

// The record of a running install step names a process only as far as it can be
// proven: a record of another boot, or one that cannot be read whole, is removed
// with its line and signals nothing; the record as written ends the step.
TEST_F(DeployTest, ARunningRecordEndsOnlyTheProgramItProvablyNames) {
    const std::string file = "./journal/running";  // as the system writes the path
    const struct {
        const char* label;
        std::function<std::string(const std::string&)> text;  // from the record as written
        bool ends;
        std::string line;  // "" for none
    } cases[] = {
        {"the record as written", [](const std::string& written) { return written; }, true, ""},
        {"of another boot",
         [](const std::string& written) {
             return written.substr(0, written.rfind(' ') + 1) + "00000000-0000-4000-8000-000000000000\n";
         },
         false, "INFO journal " + file + " is of another boot, removed."},
        {"cut short", [](const std::string& written) { return written.substr(0, written.size() - 5); }, false,
         "ERROR journal " + file + " cannot be read, removed."},
        {"as an earlier agent wrote it",
         [](const std::string& written) {
             const size_t second = written.find(' ', written.find(' ') + 1);
             return written.substr(0, second) + "\n";
         },
         false, "ERROR journal " + file + " cannot be read, removed."},
        {"with more after it", [](const std::string& written) { return written + "1 2 3 x\n"; }, false,
         "ERROR journal " + file + " cannot be read, removed."},
        {"empty", [](const std::string&) { return std::string(); }, false,
         "ERROR journal " + file + " cannot be read, removed."},
    };
    // Runs until released, then ends with 7: only a step that was never signalled
    // ends so.
    const fs::path release = dir_.path() / "release";
    const std::string step =
        script("step.bat", "n=0\nwhile [ ! -f '" + release.string() +
                               "' ] && [ $n -lt 6000 ]; do n=$((n + 1)); sleep 0.01; done\nexit 7");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(dir_.path() / "logs/brimlock.log");
        fs::remove(release);
        std::atomic<bool> started{false};
        platform::ProcessRecord record;
        platform::RunOptions options;
        options.started = [&](const platform::ProcessRecord& r) {
            record = r;
            recordRunningProgram(r);
            started = true;
        };
        platform::ProgramRun run;
        std::thread runner([&] { run = platform::runHidden(step, "", 60, options); });
        while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::string written = readFile(dir_.path() / "journal/running");
        ASSERT_EQ(std::to_string(record.id) + " " + std::to_string(record.startTime) + " " +
                      std::to_string(record.session) + " " + record.boot + "\n",
                  written);
        dir_.write("journal/running", c.text(written));

        endInterruptedProgram();
        EXPECT_FALSE(fs::exists(dir_.path() / "journal/running"));
        if (c.ends) {
            EXPECT_TRUE(processEnds(static_cast<int>(record.id)));
            EXPECT_THAT(logEntries(), ElementsAre("INFO install step " + std::to_string(record.id) +
                                                  " of an interrupted install ended."));
            runner.join();
        } else {
            EXPECT_THAT(logEntries(), ElementsAre(c.line));
            dir_.write("release", "");
            runner.join();
            EXPECT_EQ(platform::ProgramRun::Exited, run.outcome) << "the step was signalled";
            EXPECT_EQ(7u, run.exitCode) << "the step was signalled";
        }
    }
}

// A kill while the running step's record was written leaves its temporary file;
// the start's restore removes it with the record.
TEST_F(InstallJournalTest, TheRestoreAtStartRemovesACutRecordOfTheRunningStep) {
    dir_.write("journal/running.tmp", "12 34");
    endInterruptedProgram();
    EXPECT_FALSE(fs::exists(dir_.path() / "journal/running.tmp"));
}
