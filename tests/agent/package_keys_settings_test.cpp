// The setting packageKeys: its error line at start and its part of the settings line.

#include <gtest/gtest.h>

#include <filesystem>

#include "agent/settings.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A key whose bytes say "Ed", the id 01..08 and 32 bytes of 0xAA; the second has
// the id 02..09.
const char* const kKey = "RWQBAgMEBQYHCKqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq";
const char* const kOtherKey = "RWQCAwQFBgcICaqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq";

}  // namespace

TEST(PackageKeysSettingTest, KeyIdsOnTheSettingsLineAndAnErrorLineForEachBadKey) {
    const struct {
        std::string value;  // empty: the file has no packageKeys
        std::string shown;  // the settings line's part, empty: none
        std::string log;
    } cases[] = {
        {"", "", ""},
        {std::string(" ") + kKey + " , " + kOtherKey, " packageKeys=\"807060504030201,908070605040302\"", ""},
        {std::string(kKey) + ",RWQ\x1b[2J", " packageKeys=\"807060504030201,invalid\"",
         "[ERROR] invalid package key: RWQ\\x1B[2J, every install is refused\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TempDir dir;
        ScopedWorkingDirectory cwd(dir.path());
        fs::create_directory(dir.path() / "logs");
        dir.write("etc/base.conf", "[All]\n" + (c.value.empty() ? "" : "packageKeys=" + c.value + "\n"));
        const AgentSettings settings = loadSettings(kConfigFile);
        const std::string line = describeSettings(settings);
        const std::string log = readFile(dir.path() / "logs" / "brimlock.log");
        if (c.shown.empty()) {
            EXPECT_EQ(line.find("packageKeys"), std::string::npos) << line;
        } else {
            EXPECT_NE(line.find(c.shown), std::string::npos) << line;
        }
        EXPECT_EQ(line.find(kKey), std::string::npos) << "a whole key on the settings line";
        if (c.log.empty()) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
    }
}
