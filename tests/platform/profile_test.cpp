// Profile reads through the backend: on Windows the platform's own reader, on POSIX
// ours. The same table passes on both.
#include <gtest/gtest.h>

#include "platform/profile.h"
#include "platform_test.h"
#include "profile_cases.h"
#include "support/temp_dir.h"

namespace {

TEST(ProfileRead, StringsAsThePlatformReadsThem) {
    TempDir dir;
    int index = 0;
    for (const ProfileStringCase& c : profileStringCases()) {
        SCOPED_TRACE(c.name);
        // A file per case: the platform's reader caches a file it has read.
        const std::string name = "case" + std::to_string(index++) + ".ini";
        if (!c.text.empty()) dir.write(name, c.text);
        EXPECT_EQ(platform::readProfileString(c.section, c.key, c.defaultValue, agentPath(dir.path() / name)),
                  c.expected);
    }
}

TEST(ProfileRead, IntegersAsThePlatformReadsThem) {
    TempDir dir;
    int index = 0;
    for (const ProfileIntCase& c : profileIntCases()) {
        SCOPED_TRACE(c.name);
        const std::string name = "int" + std::to_string(index++) + ".ini";
        dir.write(name, c.value == kMissingKey ? "[All]\nother=1\n" : "[All]\nn=" + c.value + "\n");
        EXPECT_EQ(platform::readProfileInt("All", "n", c.defaultValue, agentPath(dir.path() / name)), c.expected);
    }
}

TEST(ProfileRead, MissingFileGivesDefaults) {
    TempDir dir;
    const std::string file = agentPath(dir.path() / "etc" / "base.conf");
    EXPECT_EQ(platform::readProfileInt("All", "checktime", 10, file), 10);
    EXPECT_EQ(platform::readProfileString("All", "url", "", file), "");
}

TEST(ProfileRead, RelativePathFromTheWorkingDirectory) {
    TempDir dir;
    dir.write("etc/base.conf", "[All]\ninterval=90\nurl=http://127.0.0.1:1/\n");
    ScopedWorkingDirectory inside(dir.path());
    EXPECT_EQ(platform::readProfileInt("All", "interval", 60, ".\\etc\\base.conf"), 90);
    EXPECT_EQ(platform::readProfileString("All", "url", "", ".\\etc\\base.conf"), "http://127.0.0.1:1/");
}

// A value that fills the buffer exactly is whole; one character more is cut, and
// the reader says so.
TEST(ProfileRead, BufferSizeBoundsTheTextAndACutIsReported) {
    TempDir dir;
    const std::string file = agentPath(dir.write("b.ini", "[All]\nurl=abcdefghij\n"));
    struct Row {
        size_t bufferSize;
        const char* expected;
        bool cut;
    };
    for (const Row& row : {Row{12, "abcdefghij", false}, Row{11, "abcdefghij", false}, Row{10, "abcdefghi", true},
                           Row{2, "a", true}, Row{1, "", true}}) {
        SCOPED_TRACE(row.bufferSize);
        EXPECT_EQ(platform::readProfileString("All", "url", "", file, row.bufferSize), row.expected);
        bool cut = !row.cut;
        EXPECT_EQ(platform::readProfileString("All", "url", "", file, row.bufferSize, &cut), row.expected);
        EXPECT_EQ(cut, row.cut);
    }
    bool cut = true;
    EXPECT_EQ(platform::readProfileString("All", "missing", "default", file, 1024, &cut), "default");
    EXPECT_FALSE(cut);
}

}  // namespace
