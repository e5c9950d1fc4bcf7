// The file operations of the log rotation and the install procedure, on both backends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/permissions.h"
#include "platform_test.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// ERROR_FILE_NOT_FOUND and ENOENT are both 2.
constexpr int kNotFound = 2;

class FilesTest : public testing::Test {
protected:
    std::string at(const std::string& relative) const { return agentPath(dir.path() / relative); }
    TempDir dir;
};

TEST_F(FilesTest, ExistenceOfFilesAndDirectories) {
    dir.write("file.txt", "x");
    fs::create_directory(dir.path() / "sub");
    struct Row {
        const char* path;
        bool exists;
        bool directory;
    };
    for (const Row& row : {Row{"file.txt", true, false}, Row{"sub", true, true}, Row{"missing", false, false},
                           Row{"missing\\deeper", false, false}}) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(platform::pathExists(at(row.path)), row.exists);
        EXPECT_EQ(platform::isDirectory(at(row.path)), row.directory);
    }
}

TEST_F(FilesTest, CreateDirectoryMakesOneLevelOnly) {
    EXPECT_TRUE(platform::createDirectory(at("modules")));
    EXPECT_TRUE(fs::is_directory(dir.path() / "modules"));
    EXPECT_FALSE(platform::createDirectory(at("modules"))) << "an existing directory";
    EXPECT_FALSE(platform::createDirectory(at("a\\b"))) << "a missing parent";
    EXPECT_FALSE(fs::exists(dir.path() / "a"));
}

TEST_F(FilesTest, CreateEmptyFileTruncatesAndNeedsItsDirectory) {
    EXPECT_TRUE(platform::createEmptyFile(at("marker")));
    EXPECT_EQ(fs::file_size(dir.path() / "marker"), 0u);
    dir.write("full", "content");
    EXPECT_TRUE(platform::createEmptyFile(at("full")));
    EXPECT_EQ(fs::file_size(dir.path() / "full"), 0u);
    EXPECT_FALSE(platform::createEmptyFile(at("missing\\marker")));
}

TEST_F(FilesTest, FileSizeIsTheLow32Bits) {
    dir.write("empty", "");
    dir.write("ten", "0123456789");
    EXPECT_EQ(platform::fileSizeLow32(at("empty")), 0u);
    EXPECT_EQ(platform::fileSizeLow32(at("ten")), 10u);
    EXPECT_FALSE(platform::fileSizeLow32(at("missing")).has_value());
    // Sparse, so the test writes almost nothing.
    fs::path big = dir.write("big", "");
    fs::resize_file(big, (uint64_t{1} << 32) + 10);
    EXPECT_EQ(platform::fileSizeLow32(agentPath(big)), 10u);
}

TEST_F(FilesTest, DeleteFileAndTheErrorCodeOfAMissingOne) {
    dir.write("gone", "x");
    EXPECT_TRUE(platform::deleteFile(at("gone")));
    EXPECT_FALSE(fs::exists(dir.path() / "gone"));
    EXPECT_FALSE(platform::deleteFile(at("gone")));
    EXPECT_EQ(platform::lastErrorCode(), kNotFound);
}

TEST_F(FilesTest, OpenFileWithTextModeLineEnds) {
    FILE* out = platform::openFile(at("log.txt"), "a+");
    ASSERT_NE(out, nullptr);
    std::fputs("one\n", out);
    std::fclose(out);
    // The C runtime's text mode stores a newline as CR LF on Windows only.
    EXPECT_EQ(readFile(dir.path() / "log.txt"), kWindowsBackend ? "one\r\n" : "one\n");
    EXPECT_EQ(platform::openFile(at("missing\\log.txt"), "a+"), nullptr);
}

TEST_F(FilesTest, AppendFileAddsToTheEndWithTextModeLineEnds) {
    for (int entry = 0; entry < 2; ++entry) {
        FILE* out = platform::openAppendFile(at("log.txt"), 0644);
        ASSERT_NE(out, nullptr);
        std::fputs("one\n", out);
        std::fclose(out);
    }
    EXPECT_EQ(readFile(dir.path() / "log.txt"), kWindowsBackend ? "one\r\none\r\n" : "one\none\n");
    EXPECT_EQ(platform::openAppendFile(at("missing\\log.txt"), 0644), nullptr);
}

#if !defined(_WIN32)
TEST_F(FilesTest, AppendFileIsCreatedWithItsModeWhateverTheUmaskAndAnExistingOneKeepsItsOwn) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const ScopedUmask scoped(mask);
        fs::remove(dir.path() / "log.txt");
        std::fclose(platform::openAppendFile(at("log.txt"), 0644));
        EXPECT_EQ(fs::status(dir.path() / "log.txt").permissions(), fs::perms(0644));
    }
    fs::permissions(dir.path() / "log.txt", fs::perms(0600));
    std::fclose(platform::openAppendFile(at("log.txt"), 0644));
    EXPECT_EQ(fs::status(dir.path() / "log.txt").permissions(), fs::perms(0600));
}

TEST(FileCreationMaskTest, GroupAndOtherWriteAreAddedAndAStricterMaskStays) {
    const struct {
        mode_t before;
        mode_t after;
    } cases[] = {{0, 022}, {002, 022}, {020, 022}, {022, 022}, {027, 027}, {077, 077}};
    for (const auto& row : cases) {
        SCOPED_TRACE("umask " + std::to_string(row.before));
        const ScopedUmask scoped(row.before);
        platform::restrictFileCreationMask();
        EXPECT_EQ(umask(row.before), row.after);
    }
}
#endif

TEST_F(FilesTest, NativePath) {
    EXPECT_EQ(platform::nativePath(".\\logs\\brimlock.log"), kWindowsBackend ? ".\\logs\\brimlock.log" : "./logs/brimlock.log");
}

}  // namespace
