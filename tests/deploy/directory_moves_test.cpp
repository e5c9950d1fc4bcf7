#include "deploy/directory_moves.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "deploy/interrupted_install.h"
#include "deploy_fixture.h"
#include "log/status_message.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class DirectoryMovesTest : public DeployTest {
protected:
    // A module directory whose version file names the version.
    void layOut(const std::string& directory, const std::string& version) const {
        dir_.write(directory + "/version.txt", version);
        dir_.write(directory + "/admin/stop.bat", "exit 0\n");
    }
    // The version found in a directory, or "none" when it is missing.
    std::string versionIn(const std::string& directory) const {
        if (!fs::exists(dir_.path() / directory)) return "none";
        return readFile(dir_.path() / directory / "version.txt");
    }

    const std::string installPath_ = path("mod");
    const std::string backupPath_ = path("mod.BRIMLOCK");
};

}  // namespace

TEST_F(DirectoryMovesTest, RemoveDirectoryRemovesTheTreeButNothingItsLinksPointTo) {
    dir_.write("outside/keep.txt", "keep");
    dir_.write("tree/a/b/c/file.txt", "x");
    dir_.write("tree/top.txt", "y");
    fs::create_directories(dir_.path() / "tree/empty/inner");
    fs::create_directory_symlink(dir_.path() / "outside", dir_.path() / "tree/a/dirlink");
    fs::create_symlink(dir_.path() / "outside/keep.txt", dir_.path() / "tree/filelink");
    fs::create_symlink(dir_.path() / "nowhere", dir_.path() / "tree/dangling");
    const std::string outside = treeChecksum(dir_.path() / "outside");

    EXPECT_EQ(removeDirectory(path("tree")), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.path() / "tree")));
    EXPECT_EQ(treeChecksum(dir_.path() / "outside"), outside);

    // A link given as the path goes itself.
    fs::create_directory_symlink(dir_.path() / "outside", dir_.path() / "link");
    EXPECT_EQ(removeDirectory(path("link")), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.path() / "link")));
    EXPECT_EQ(treeChecksum(dir_.path() / "outside"), outside);
    EXPECT_THAT(logEntries(), IsEmpty());
}

TEST_F(DirectoryMovesTest, RemoveDirectoryFailsForWhatIsNotADirectory) {
    EXPECT_EQ(removeDirectory(path("missing")), 2);
    dir_.write("file.txt", "data");
    EXPECT_EQ(removeDirectory(path("file.txt")), 20);
    EXPECT_EQ(readFile(dir_.path() / "file.txt"), "data");
    EXPECT_THAT(logEntries(), IsEmpty());
}

TEST_F(DirectoryMovesTest, BackupAndRollbackFollowTheStateTable) {
    enum Operation { Backup, Rollback };
    const struct {
        Operation operation;
        bool install;
        bool backup;
        const char* installAfter;
        const char* backupAfter;
        bool sourceMissing;  // "path ... doesn't exist." for the source
    } cases[] = {
        {Backup, true, true, "none", "install", false},   {Backup, true, false, "none", "install", false},
        {Backup, false, true, "none", "none", true},      {Backup, false, false, "none", "none", true},
        {Rollback, true, true, "backup", "none", false},  {Rollback, true, false, "none", "none", true},
        {Rollback, false, true, "backup", "none", false}, {Rollback, false, false, "none", "none", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation == Backup ? "backup" : "rollback") + " install " +
                     std::to_string(c.install) + " backup " + std::to_string(c.backup));
        fs::remove_all(dir_.path() / "mod");
        fs::remove_all(dir_.path() / "mod.BRIMLOCK");
        fs::remove(dir_.path() / "logs/brimlock.log");
        if (c.install) layOut("mod", "install");
        if (c.backup) layOut("mod.BRIMLOCK", "backup");
        setStatusMessage("before");

        std::vector<std::string> expected;
        if (c.operation == Backup) {
            EXPECT_EQ(backupModule(installPath_), 0);
            if (c.sourceMissing) expected.push_back("INFO path " + installPath_ + " doesn't exist.");
            expected.push_back("INFO backup " + installPath_ + " succ.");
        } else {
            rollbackModule(installPath_);
            if (c.sourceMissing) expected.push_back("INFO path " + backupPath_ + " doesn't exist.");
            expected.push_back("INFO roll back " + installPath_ + " succ.");
        }
        EXPECT_EQ(versionIn("mod"), c.installAfter);
        EXPECT_EQ(versionIn("mod.BRIMLOCK"), c.backupAfter);
        EXPECT_EQ(logEntries(), expected);
        EXPECT_STREQ(statusMessage(), "before");
    }
}

TEST_F(DirectoryMovesTest, FailedRemovalOfTheDestinationStopsTheMoveAndIsReported) {
    layOut("mod", "install");
    const std::string module = treeChecksum(dir_.path() / "mod");
    dir_.write("mod.BRIMLOCK", "a file, not a directory");

    EXPECT_EQ(backupModule(installPath_), -1);
    EXPECT_STREQ(statusMessage(), ("backup " + installPath_ + " failed, errno = 20.").c_str());
    EXPECT_EQ(treeChecksum(dir_.path() / "mod"), module);
    EXPECT_EQ(readFile(dir_.path() / "mod.BRIMLOCK"), "a file, not a directory");

    fs::remove(dir_.path() / "mod.BRIMLOCK");
    fs::rename(dir_.path() / "mod", dir_.path() / "mod.BRIMLOCK");
    dir_.write("mod", "a file again");
    setStatusMessage("unchanged");
    rollbackModule(installPath_);
    EXPECT_EQ(treeChecksum(dir_.path() / "mod.BRIMLOCK"), module);
    EXPECT_STREQ(statusMessage(), "unchanged");

    EXPECT_THAT(logEntries(), ElementsAre("ERROR mvdir failed, rmdir " + backupPath_ + " error.",
                                          "ERROR backup " + installPath_ + " failed, errno = 20.",
                                          "ERROR mvdir failed, rmdir " + installPath_ + " error.",
                                          "ERROR roll back " + installPath_ + " failed, error = 20."));
}

TEST_F(DirectoryMovesTest, FailedMoveIsReportedByTheBackup) {
    // With a trailing backslash the backup lands inside the module directory itself,
    // which no rename can do.
    layOut("mod", "install");
    const std::string module = treeChecksum(dir_.path() / "mod");
    EXPECT_EQ(backupModule(installPath_ + "\\"), -1);
    EXPECT_STREQ(statusMessage(), ("backup " + installPath_ + "\\ failed, errno = 22.").c_str());
    EXPECT_EQ(treeChecksum(dir_.path() / "mod"), module);
}

TEST_F(DirectoryMovesTest, PathsWithAQuoteOrAControlCharacterAreRefusedUntouched) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"a\"b", "a\"b"},
        {"a\nb", "a\\x0Ab"},
        {"a\x01", "a\\x01"},
        {"\x1f"
         "b",
         "\\x1Fb"},
    };
    layOut("mod", "install");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        fs::remove(dir_.path() / "logs/brimlock.log");
        layOut(c.name, "refused");
        const std::string refused = path(c.name);
        const std::string shown = path(c.shown);

        EXPECT_EQ(removeDirectory(refused), -1);
        EXPECT_EQ(mvdir(refused, installPath_), -1);
        EXPECT_EQ(mvdir(installPath_, refused), -1);
        EXPECT_EQ(versionIn(c.name), "refused");
        EXPECT_EQ(versionIn("mod"), "install");
        const std::string line = "ERROR refused path " + shown + ": it contains a double quote or a control character.";
        EXPECT_THAT(logEntries(), ElementsAre(line, line, line));
    }

    // Other bytes, those of UTF-8 and DEL included, are ordinary path characters.
    layOut("caf\xc3\xa9\x7f", "accepted");
    EXPECT_EQ(removeDirectory(path("caf\xc3\xa9\x7f")), 0);
}

TEST_F(DirectoryMovesTest, RefusedPathFailsTheBackupLikeAnyFailedMove) {
    layOut("mod\"x", "install");
    EXPECT_EQ(backupModule(path("mod\"x")), -1);
    EXPECT_STREQ(statusMessage(), ("backup " + path("mod\"x") + " failed, errno = -1.").c_str());
    EXPECT_EQ(versionIn("mod\"x"), "install");
}

// As root a backup goes back only where no other user could have changed it or
// take its name: the rollback and the restore of an interrupted install alike.
TEST_F(DirectoryMovesTest, AsRootABackupIsNotMovedBackWhereAnotherUserCouldHaveChangedIt) {
    if (geteuid() != 0) GTEST_SKIP() << "the checks apply to an agent running as root";
    const std::string shared = path("shared");
    const std::string installPath = shared + "/mod";
    const struct {
        const char* label;
        int folderMode;
        bool backupOfNobody;
        std::string reason;  // empty: moved back
    } cases[] = {
        {"a folder closed to others", 0755, false, ""},
        {"a sticky folder open to all", 01777, false, "its folder " + shared + " can be written by other users"},
        {"a folder writable by its group", 0775, false, shared + " can be written by other users"},
        {"a backup of another user's", 0755, true, installPath + ".BRIMLOCK belongs to another user"},
    };
    for (const auto& c : cases) {
        for (const bool interrupted : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (interrupted ? ", interrupted install" : ", rollback"));
            fs::remove_all(dir_.path() / "shared");
            fs::remove(dir_.path() / "logs/brimlock.log");
            layOut("shared/mod", "new");
            layOut("shared/mod.BRIMLOCK", "old");
            fs::permissions(shared, fs::perms(c.folderMode));
            if (c.backupOfNobody) {
                ASSERT_EQ(0, lchown((installPath + ".BRIMLOCK").c_str(), 65534, 65534));
            }
            setStatusMessage("before");

            const int result = interrupted ? restoreInterruptedInstall(settings_, {"mod", installPath}, false)
                                           : rollbackModule(installPath);
            const std::string failed = interrupted ? "ERROR restore interrupted install of " + installPath +
                                                         " failed, error = -1."
                                                   : "ERROR roll back " + installPath + " failed, error = -1.";
            if (c.reason.empty()) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(versionIn("shared/mod"), "old");
            } else {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(versionIn("shared/mod"), "new");
                EXPECT_EQ(versionIn("shared/mod.BRIMLOCK"), "old");
                EXPECT_THAT(logEntries(),
                            ElementsAre("ERROR refused roll back " + installPath + ": " + c.reason + ".", failed));
            }
            EXPECT_STREQ(statusMessage(), "before");
        }
    }
}
