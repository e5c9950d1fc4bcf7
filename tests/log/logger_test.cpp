#include "log/logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "log/console_log.h"
#include "log/secret.h"
#include "support/temp_dir.h"
#include "support/test_hooks.h"

namespace fs = std::filesystem;

namespace {

class LoggerTest : public ::testing::Test {
protected:
    LoggerTest() : cwd_(dir_.path()) { fs::create_directory(dir_.path() / "logs"); }

    fs::path current() const { return dir_.path() / "logs" / "brimlock.log"; }
    fs::path older() const { return dir_.path() / "logs" / "brimlock2.log"; }

    void fillCurrent(size_t bytes) const {
        std::ofstream out(current(), std::ios::binary | std::ios::trunc);
        out << std::string(bytes, 'x');
    }

    TempDir dir_;
    ScopedWorkingDirectory cwd_;
    TestHooks hooks_;
};

// 2025-03-07 10:04:05 UTC
constexpr int64_t kSomeMoment = 1741341845;

}  // namespace

TEST_F(LoggerTest, EntryHasTimestampLevelAndCallersTextWithoutAddedLineEnd) {
    hooks_.setTime(kSomeMoment);
    getLogger().logLine(kInfo, "first %d", 1);
    getLogger().logLine(kError, "second %s\n", "two");
    EXPECT_EQ(readFile(current()),
              "[2025-03-07 10:04:05][INFO] first 1"
              "[2025-03-07 10:04:05][ERROR] second two\n");
}

TEST_F(LoggerTest, AppendsToAnExistingFile) {
    hooks_.setTime(kSomeMoment);
    fillCurrent(3);
    getLogger().logLine(kInfo, "more\n");
    EXPECT_EQ(readFile(current()), "xxx[2025-03-07 10:04:05][INFO] more\n");
}

TEST_F(LoggerTest, RotatesRightAfterTheEntryThatBringsTheFileToFiveMebibytes) {
    struct Case {
        size_t before;
        const char* text;
        bool rotates;
    };
    const size_t header = std::string("[2025-03-07 10:04:05][INFO] ").size();
    const Case cases[] = {
        {Logger::kRotateSize - 1 - header - 1, "x", false},  // ends at 5242879 bytes
        {Logger::kRotateSize - header - 1, "x", true},       // ends at exactly 5242880
        {Logger::kRotateSize - 1, "0123456789", true},
        {0, "small\n", false},
    };
    hooks_.setTime(kSomeMoment);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        std::ofstream(older(), std::ios::trunc) << "previous generation";
        fillCurrent(c.before);
        getLogger().logLine(kInfo, "%s", c.text);
        if (c.rotates) {
            EXPECT_FALSE(fs::exists(current()));
            EXPECT_EQ(fs::file_size(older()), c.before + header + std::string(c.text).size());
        } else {
            EXPECT_EQ(fs::file_size(current()), c.before + header + std::string(c.text).size());
            EXPECT_EQ(readFile(older()), "previous generation");
        }
    }
}

TEST_F(LoggerTest, NextEntryAfterRotationStartsANewFile) {
    hooks_.setTime(kSomeMoment);
    fillCurrent(Logger::kRotateSize);
    getLogger().logLine(kInfo, "a\n");
    getLogger().logLine(kInfo, "b\n");
    EXPECT_EQ(readFile(current()), "[2025-03-07 10:04:05][INFO] b\n");
}

TEST_F(LoggerTest, WithoutLogsDirectoryEntriesGoToStandardErrorAndNothingIsCreated) {
    fs::remove_all(dir_.path() / "logs");
    hooks_.setTime(kSomeMoment);
    ::testing::internal::CaptureStderr();
    getLogger().logLine(kError, "no file %d\n", 7);
    consoleLog("console %s %d %c", "line", 3, '!');
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[2025-03-07 10:04:05][ERROR] no file 7\nconsole line 3 !\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "logs"));
}

TEST(ConsoleLogTest, AddsExactlyOneNewlineWhateverTheTextEndsWith) {
    ::testing::internal::CaptureStderr();
    consoleLog("ends with newline\n");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ends with newline\n\n");
}

// The agent's own texts are never masked: with the password "a" or "1" they would
// otherwise lose letters and digits.
TEST_F(LoggerTest, TheAgentsOwnTextsAreWrittenAsTheyAreWhateverThePassword) {
    hooks_.setTime(kSomeMoment);
    setSecret("a");
    getLogger().logLine(kInfo, "%s\n", "blagent starting.");
    ::testing::internal::CaptureStderr();
    consoleLog("service [%s] installed successfully", "BrimlockSvc");
    std::string err = ::testing::internal::GetCapturedStderr();
    setSecret("1");
    ::testing::internal::CaptureStdout();
    printOutput("execute %s, ret = %d.\n", "a.bat", 1);
    std::string out = ::testing::internal::GetCapturedStdout();
    setSecret("");
    EXPECT_EQ(readFile(current()), "[2025-03-07 10:04:05][INFO] blagent starting.\n");
    EXPECT_EQ(err, "service [BrimlockSvc] installed successfully\n");
    EXPECT_EQ(out, "execute a.bat, ret = 1.\n");
}
