// The file operations of the log rotation and the install procedure, on both backends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/detached_process.h"
#include "platform/files.h"
#include "platform/permissions.h"
#include "platform/process.h"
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

// A plain file is what removing it removes itself: no folder, no link.
TEST_F(FilesTest, OnlyAnExistingFileThatIsNoFolderNorLinkIsPlain) {
    dir.write("file.txt", "x");
    fs::create_directory(dir.path() / "sub");
    EXPECT_TRUE(platform::isPlainFile(at("file.txt")));
    EXPECT_FALSE(platform::isPlainFile(at("sub")));
    EXPECT_FALSE(platform::isPlainFile(at("missing")));
    if (!kWindowsBackend) {
        fs::create_symlink(dir.path() / "file.txt", dir.path() / "link");
        EXPECT_FALSE(platform::isPlainFile(at("link")));
        EXPECT_TRUE(fs::exists(dir.path() / "link"));
    }
}

// The system's words for a code, as one line without its closing period.
TEST_F(FilesTest, AnErrorCodeWithTheSystemsText) {
    const std::string text = platform::errorText(kNotFound);
    EXPECT_EQ(text.rfind("error 2: ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("error 2: ").size()) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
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
    for (int entry = 0; entry < 2; ++entry) EXPECT_TRUE(platform::appendToFile(at("log.txt"), "one\n", 0644));
    EXPECT_EQ(readFile(dir.path() / "log.txt"), kWindowsBackend ? "one\r\none\r\n" : "one\none\n");
    EXPECT_FALSE(platform::appendToFile(at("missing\\log.txt"), "one\n", 0644));
}

// Two processes log to one file (the agent and its update's watcher): every line of
// each stays whole, none written over by the other.
TEST_F(FilesTest, AppendFileFromTwoProcessesAtOnceLosesNoLine) {
    const std::string log = at("shared.log");
    const std::string done = at("first.done");
    constexpr int kLines = 400;
    ASSERT_EQ(platform::startDetached(helperProgram(), {"helper", "append", log, std::to_string(kLines), "first"}), 0);
    const platform::ProgramRun second =
        platform::runHidden(helperProgram(), "helper append " + log + " " + std::to_string(kLines) + " second", 60);
    ASSERT_EQ(second.outcome, platform::ProgramRun::Exited);
    ASSERT_EQ(second.exitCode, 0u);
    // The detached writer has no handle to wait on: its last line says it is done.
    const std::string last = "first line " + std::to_string(kLines - 1) + " of";
    for (int wait = 0; wait < 600 && readFile(dir.path() / "shared.log").find(last) == std::string::npos; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::istringstream lines(readFile(dir.path() / "shared.log"));
    std::string line;
    int first = 0;
    int secondLines = 0;
    int broken = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string end = " of the lines this process appends";
        const bool whole = line.size() > end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
        if (!whole) ++broken;
        else if (line.rfind("first ", 0) == 0) ++first;
        else if (line.rfind("second ", 0) == 0) ++secondLines;
    }
    EXPECT_EQ(first, kLines);
    EXPECT_EQ(secondLines, kLines);
    EXPECT_EQ(broken, 0);
}

#if !defined(_WIN32)
TEST_F(FilesTest, AppendFileIsCreatedWithItsModeWhateverTheUmaskAndAnExistingOneKeepsItsOwn) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const ScopedUmask scoped(mask);
        fs::remove(dir.path() / "log.txt");
        EXPECT_TRUE(platform::appendToFile(at("log.txt"), "one\n", 0644));
        EXPECT_EQ(fs::status(dir.path() / "log.txt").permissions(), fs::perms(0644));
    }
    fs::permissions(dir.path() / "log.txt", fs::perms(0600));
    EXPECT_TRUE(platform::appendToFile(at("log.txt"), "one\n", 0644));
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
    EXPECT_EQ(platform::nativePath(".\\logs\\brimlock.log"),
              kWindowsBackend ? ".\\logs\\brimlock.log" : "./logs/brimlock.log");
}

}  // namespace
