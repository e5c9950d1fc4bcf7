// The durable writer on both backends: the whole new content or the old, never a
// temporary file left behind or followed, and (POSIX) the exact mode and owner
// whatever the umask.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/durable_file.h"
#include "platform/permissions.h"
#include "platform_test.h"
#include "support/temp_dir.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

class DurableFileTest : public testing::Test {
protected:
    std::string at(const std::string& relative) const { return agentPath(dir.path() / relative); }
    TempDir dir;
};

TEST_F(DurableFileTest, WriteAndCopyReplaceTheWholeFileAndLeaveNoTemporary) {
    dir.write("record", "the old record, longer than the new one");
    dir.write("record.tmp", "a leftover of a write cut short");
    ASSERT_EQ(platform::writeFileDurably(at("record"), "new\n", {}), 0);
    EXPECT_EQ(readFile(dir.path() / "record"), "new\n");
    EXPECT_FALSE(fs::exists(dir.path() / "record.tmp"));

    // Binary content over more than one block of the copy.
    std::string program(200000, '\0');
    for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<char>(i * 7 % 251);
    dir.write("program", program);
    dir.write("copy", "old");
    ASSERT_EQ(platform::copyFileDurably(at("program"), at("copy"), {0700}), 0);
    EXPECT_EQ(readFile(dir.path() / "copy"), program);
    EXPECT_FALSE(fs::exists(dir.path() / "copy.tmp"));
}

// A file for the administrators alone is so from its creation and an existing
// one can be made so; other users keep no right to it. Windows' own view of the
// access list is the installer's test's (Wine shows the list in the Linux mode,
// which a Windows program does not see): here the writes succeed whole.
TEST_F(DurableFileTest, AFileForTheAdministratorsAloneGivesOthersNothing) {
    const auto othersOf = [this](const char* name) {
        if (kWindowsBackend) return fs::perms::none;
        return fs::status(dir.path() / name).permissions() & (fs::perms::others_all | fs::perms::group_write);
    };
    platform::FileAccess access(0600);
    access.administratorsOnly = true;
    ASSERT_EQ(platform::writeFileDurably(at("base.conf"), "[All]\r\n", access), 0);
    EXPECT_EQ(readFile(dir.path() / "base.conf"), "[All]\r\n");
    EXPECT_FALSE(fs::exists(dir.path() / "base.conf.tmp"));
    EXPECT_EQ(othersOf("base.conf"), fs::perms::none);

    dir.write("open.conf", "x");
    fs::permissions(dir.path() / "open.conf", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    if (!kWindowsBackend) {
        ASSERT_NE(othersOf("open.conf"), fs::perms::none);
    }
    EXPECT_EQ(platform::restrictToAdministrators(at("open.conf")), 0);
    EXPECT_EQ(othersOf("open.conf"), fs::perms::none);
    EXPECT_EQ(readFile(dir.path() / "open.conf"), "x");
    EXPECT_NE(platform::restrictToAdministrators(at("missing.conf")), 0);
}

TEST_F(DurableFileTest, AFailedReplaceLeavesTheOldFileAndNoTemporary) {
    // The new name is taken by a folder that holds something: the rename fails.
    dir.write("taken/inside", "x");
    EXPECT_NE(platform::writeFileDurably(at("taken"), "text", {}), 0);
    EXPECT_TRUE(fs::is_directory(dir.path() / "taken"));
    EXPECT_FALSE(fs::exists(dir.path() / "taken.tmp"));

    // A missing source or folder: the error code, nothing written.
    dir.write("kept", "kept");
    EXPECT_EQ(platform::copyFileDurably(at("missing"), at("kept"), {}), 2);
    EXPECT_EQ(readFile(dir.path() / "kept"), "kept");
    EXPECT_NE(platform::writeFileDurably(at("no-folder\\record"), "text", {}), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "no-folder"));
}

#if !defined(_WIN32)
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(DurableFileTest, TheModeIsExactWhateverTheUmask) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        for (const uint32_t mode : {0600u, 0644u, 0700u, 0755u}) {
            SCOPED_TRACE("umask " + std::to_string(mask) + ", mode " + std::to_string(mode));
            const ScopedUmask scoped(mask);
            ASSERT_EQ(platform::writeFileDurably(at("written"), "x", {mode}), 0);
            EXPECT_EQ(modeOf(dir.path() / "written"), mode);
            ASSERT_EQ(platform::copyFileDurably(at("written"), at("copied"), {mode}), 0);
            EXPECT_EQ(modeOf(dir.path() / "copied"), mode);
        }
    }
}

TEST_F(DurableFileTest, AccessOfAFileIsKeptByItsReplacement) {
    const fs::path program = dir.write("program", "#!/bin/sh\n");
    ASSERT_EQ(chmod(program.c_str(), 0751), 0);
    // Another owner can only be given as root.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(program.c_str(), 4321, 4322), 0);
    }
    const std::optional<platform::FileAccess> access = platform::accessOf(at("program"));
    ASSERT_TRUE(access.has_value());
    EXPECT_EQ(access->mode, 0751u);
    ASSERT_EQ(platform::writeFileDurably(at("program"), "#!/bin/sh\nexit 0\n", *access), 0);
    struct stat info {};
    ASSERT_EQ(stat(program.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0751u);
    if (root) {
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 4322u);
    }
    EXPECT_FALSE(platform::accessOf(at("missing")).has_value());
}

TEST_F(DurableFileTest, ALinkAtTheTemporaryNameIsNeverFollowed) {
    const fs::path target = dir.write("elsewhere", "not to be touched");
    fs::create_symlink(target, dir.path() / "record.tmp");
    ASSERT_EQ(platform::writeFileDurably(at("record"), "new", {}), 0);
    EXPECT_EQ(readFile(target), "not to be touched");
    EXPECT_EQ(readFile(dir.path() / "record"), "new");
    EXPECT_FALSE(fs::is_symlink(dir.path() / "record"));
}
#endif

}  // namespace
