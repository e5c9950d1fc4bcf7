// The setting installRoots: its error line at start, its part of the settings line
// and what reaches the install.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "agent/settings.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(InstallRootsSettingTest, OnTheSettingsLineOnlyWhenSetAndAnErrorLineForEachRootThatIsNotAbsolute) {
    const struct {
        std::string value;  // empty: the file has no installRoots
        std::string shown;  // the settings line's part, empty: none
        std::vector<std::string> folders;
        std::string log;
    } cases[] = {
        {"", "", {}, ""},
        {"/opt/mods , /srv/m,", " installRoots=\"/opt/mods , /srv/m,\"", {"/opt/mods", "/srv/m"}, ""},
        {"/opt/mods,mods\x1b[2J",
         " installRoots=\"/opt/mods,mods\\x1B[2J\"",
         {"/opt/mods", "mods\x1b[2J"},
         "[ERROR] invalid install root: mods\\x1B[2J, it is not an absolute path\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TempDir dir;
        ScopedWorkingDirectory cwd(dir.path());
        fs::create_directory(dir.path() / "logs");
        dir.write("etc/base.conf", "[All]\n" + (c.value.empty() ? "" : "installRoots=" + c.value + "\n"));
        const AgentSettings settings = loadSettings(kConfigFile);
        const std::string line = describeSettings(settings);
        const std::string log = readFile(dir.path() / "logs" / "brimlock.log");
        if (c.shown.empty()) {
            EXPECT_EQ(line.find("installRoots"), std::string::npos) << line;
        } else {
            EXPECT_NE(line.find(c.shown), std::string::npos) << line;
        }
        EXPECT_EQ(settings.deploy.installRoots.folders, c.folders);
        if (c.log.empty()) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
    }
}
