// Removing and moving module directories with the platform's own file operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/directories.h"
#include "platform/process.h"
#include "platform_test.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using platform::ProgramRun;

namespace {

// ERROR_FILE_NOT_FOUND and ENOENT are both 2; "not a directory" differs.
constexpr int kNotFound = 2;
constexpr int kNotADirectory = kWindowsBackend ? 267 : 20;
// A missing directory to list: ERROR_PATH_NOT_FOUND, ENOENT.
constexpr int kDirectoryNotFound = kWindowsBackend ? 3 : 2;

class DirectoriesTest : public testing::Test {
protected:
    fs::path module(const std::string& name) const {
        fs::path root = dir.path() / name;
        dir.write(name + "/admin/trystart.bat", "exit 1\n");
        dir.write(name + "/bin/deep/er/file.dat", "data");
        fs::create_directories(root / "empty");
        return root;
    }
    TempDir dir;
};

TEST_F(DirectoriesTest, RemoveTreeStates) {
    module("full");
    fs::create_directory(dir.path() / "empty");
    dir.write("plain.txt", "x");
    fs::path readOnly = module("readonly");
    fs::permissions(readOnly / "admin" / "trystart.bat",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    struct Row {
        const char* name;
        int result;
        bool goneAfter;
    };
    for (const Row& row : {Row{"full", 0, true}, Row{"empty", 0, true}, Row{"readonly", 0, true},
                           Row{"missing", kNotFound, true}, Row{"plain.txt", kNotADirectory, false}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(platform::removeTree(agentPath(dir.path() / row.name)), row.result);
        EXPECT_EQ(!fs::exists(fs::symlink_status(dir.path() / row.name)), row.goneAfter);
    }
}

TEST_F(DirectoriesTest, RemoveTreeRemovesLinksNotWhatTheyPointTo) {
    fs::path outside = module("outside");
    fs::path tree = module("tree");
    std::error_code linkError;
    fs::create_directory_symlink(outside, tree / "link", linkError);
    if (linkError) GTEST_SKIP() << "no directory links here: " << linkError.message();
    fs::create_directory_symlink(outside, dir.path() / "toplink", linkError);
    ASSERT_FALSE(linkError) << linkError.message();

    EXPECT_EQ(platform::removeTree(agentPath(tree)), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(platform::removeTree(agentPath(dir.path() / "toplink")), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "toplink")));
    EXPECT_TRUE(fs::exists(outside / "bin" / "deep" / "er" / "file.dat"));
}

// In a private mount namespace, so that the bind mounts vanish with it.
TEST_F(DirectoriesTest, RemoveTreeNeverCrossesIntoAFileSystemMountedInsideIt) {
    if (kWindowsBackend) GTEST_SKIP() << "Windows mount points are reparse points, covered by the link case";
    const auto inNamespace = [](const std::string& script) {
        return platform::runHidden("/usr/bin/unshare", "-m --propagation private /bin/sh -c \"" + script + "\"", 60);
    };
    const ProgramRun probe = inNamespace("mount -t tmpfs probe /mnt");
    if (probe.outcome != ProgramRun::Exited || probe.exitCode != 0) GTEST_SKIP() << "no private mount namespace here";
    constexpr uint32_t kCrossDevice = 18;  // EXDEV

    const fs::path outside = module("outside");
    const fs::path tree = module("tree");
    fs::create_directory(tree / "mnt");
    const fs::path whole = module("whole");
    const std::string helper = "'" + helperProgram() + "' helper remove ";
    const struct {
        const char* what;
        std::string script;
        fs::path leftover;  // what stays of the removed tree
    } cases[] = {
        {"a bind mount inside the tree",
         "mount --bind '" + outside.string() + "' '" + (tree / "mnt").string() + "' && exec " + helper + "'" +
             tree.string() + "'",
         tree / "mnt"},
        {"the tree is itself a mount point",
         "mount --bind '" + outside.string() + "' '" + whole.string() + "' && exec " + helper + "'" + whole.string() +
             "'",
         whole / "admin" / "trystart.bat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = inNamespace(c.script);
        ASSERT_EQ(run.outcome, ProgramRun::Exited);
        EXPECT_EQ(run.exitCode, kCrossDevice);
        EXPECT_TRUE(fs::exists(outside / "bin" / "deep" / "er" / "file.dat"));
        EXPECT_TRUE(fs::exists(outside / "admin" / "trystart.bat"));
        EXPECT_TRUE(fs::exists(c.leftover));
    }
    // Beside the mount, the tree's own files are gone.
    EXPECT_FALSE(fs::exists(tree / "bin"));
    EXPECT_FALSE(fs::exists(tree / "admin"));
}

TEST_F(DirectoriesTest, RemoveTreeBeyondThe260CharacterLimit) {
    fs::path deep = dir.path() / "long";
    for (int i = 0; i < 12; ++i) deep /= std::string(30, static_cast<char>('a' + i));
    std::error_code error;
    fs::create_directories(deep, error);
    if (error) GTEST_SKIP() << "cannot create a path this long here: " << error.message();
    dir.write((deep / "file.txt").lexically_relative(dir.path()).string(), "x");
    EXPECT_EQ(platform::removeTree(agentPath(dir.path() / "long")), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "long"));
}

TEST_F(DirectoriesTest, MovePathStates) {
    module("app");
    dir.write("note.txt", "x");
    struct Row {
        const char* name;
        const char* from;
        const char* to;
        int result;
    };
    for (const Row& row :
         {Row{"directory to a free name", "app", "app.BRIMLOCK", 0}, Row{"and back", "app.BRIMLOCK", "app", 0},
          Row{"a file", "note.txt", "note.old", 0}, Row{"missing source", "missing", "elsewhere", kNotFound}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(platform::movePath(agentPath(dir.path() / row.from), agentPath(dir.path() / row.to)), row.result);
        if (row.result == 0) {
            EXPECT_FALSE(fs::exists(dir.path() / row.from));
            EXPECT_TRUE(fs::exists(dir.path() / row.to));
        }
    }
    EXPECT_EQ(readFile(dir.path() / "app" / "bin" / "deep" / "er" / "file.dat"), "data");
}

TEST_F(DirectoriesTest, ListDirectoryNamesEntriesWithoutDots) {
    module("app");
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(platform::listDirectory(agentPath(dir.path() / "app"), names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"admin", "bin", "empty"}));

    EXPECT_EQ(platform::listDirectory(agentPath(dir.path() / "app" / "empty"), names), 0);
    EXPECT_TRUE(names.empty());

    names = {"stale"};
    EXPECT_EQ(platform::listDirectory(agentPath(dir.path() / "missing"), names), kDirectoryNotFound);
    EXPECT_TRUE(names.empty());
}

// Only an empty folder goes; one that holds an entry says so, apart from every
// other failure.
TEST_F(DirectoriesTest, RemoveEmptyDirectoryTellsAFolderThatHoldsSomething) {
    fs::create_directories(dir.path() / "empty");
    dir.write("full/file", "x");
    dir.write("file", "x");
    EXPECT_EQ(platform::removeEmptyDirectory(agentPath(dir.path() / "empty")), platform::DirectoryRemoval::Removed);
    EXPECT_FALSE(fs::exists(dir.path() / "empty"));
    EXPECT_EQ(platform::removeEmptyDirectory(agentPath(dir.path() / "full")), platform::DirectoryRemoval::NotEmpty);
    EXPECT_TRUE(fs::exists(dir.path() / "full" / "file"));
    EXPECT_EQ(platform::removeEmptyDirectory(agentPath(dir.path() / "missing")), platform::DirectoryRemoval::Failed);
    EXPECT_EQ(platform::removeEmptyDirectory(agentPath(dir.path() / "file")), platform::DirectoryRemoval::Failed);
    EXPECT_TRUE(fs::exists(dir.path() / "file"));
}

}  // namespace
