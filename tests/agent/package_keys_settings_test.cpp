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

// 17 keys that decode, then blanks up to the reader's cut, then one more key: the
// cut falls among the blanks, so what is read is a list of 17 valid keys.
std::string listCutBeforeItsLastKey() {
    std::string list;
    for (char c = 'A'; c < 'A' + 17; ++c) {
        std::string key = kKey;
        key[20] = c;
        list += (list.empty() ? "" : ",") + key;
    }
    list += ",";
    list.resize(kTextSettingLimit + 1, ' ');
    return list + kOtherKey;
}

TEST(PackageKeysSettingTest, KeyIdsOnTheSettingsLineAndAnErrorLineForEachBadKey) {
    const struct {
        std::string value;  // empty: the file has no packageKeys
        std::string shown;  // the settings line's part, empty: none
        std::string log;
        bool usable;
    } cases[] = {
        {"", "", "", false},
        {"\"\"", "", "", false},
        {std::string(" ") + kKey + " , " + kOtherKey, " packageKeys=\"807060504030201,908070605040302\"", "", true},
        {std::string(kKey) + ",RWQ\x1b[2J", " packageKeys=\"807060504030201,invalid\"",
         "[ERROR] invalid package key: RWQ\\x1B[2J, every install is refused\n", false},
        // A setting that names no key is no more off than one with a bad key.
        {",", " packageKeys=\"invalid\"",
         "[ERROR] invalid package keys: the setting names no key, every install is refused\n", false},
        {"\" \"", " packageKeys=\"invalid\"",
         "[ERROR] invalid package keys: the setting names no key, every install is refused\n", false},
        {listCutBeforeItsLastKey(), "807060504030201,cut\"",
         "[ERROR] setting packageKeys is longer than 1023 bytes, only its first 1023 are read\n"
         "[ERROR] invalid package keys: the setting is cut, every install is refused\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TempDir dir;
        ScopedWorkingDirectory cwd(dir.path());
        fs::create_directory(dir.path() / "logs");
        dir.write("etc/base.conf", "[All]\n" + (c.value.empty() ? "" : "packageKeys=" + c.value + "\n"));
        const AgentSettings settings = loadSettings(kConfigFile);
        const std::string line = describeSettings(settings);
        std::string log = readFile(dir.path() / "logs" / "brimlock.log");
        if (c.shown.empty()) {
            EXPECT_EQ(line.find("packageKeys"), std::string::npos) << line;
        } else {
            EXPECT_NE(line.find(c.shown), std::string::npos) << line;
        }
        EXPECT_EQ(line.find(kKey), std::string::npos) << "a whole key on the settings line";
        EXPECT_EQ(settings.deploy.packageKeys.usable(), c.usable);
        EXPECT_EQ(settings.deploy.packageKeys.required(), !c.value.empty() && c.value != "\"\"");
        // Each entry without its time stamp.
        std::string entries;
        for (size_t at = log.find("]["); at != std::string::npos; at = log.find("][", at + 1)) {
            const size_t end = log.find('\n', at);
            entries += "[" + log.substr(at + 2, end + 1 - at - 2);
        }
        EXPECT_EQ(entries, c.log);
    }
}
