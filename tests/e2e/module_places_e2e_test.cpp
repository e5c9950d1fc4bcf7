// The agent binary against the development server: installs into the agent's own
// files are refused; a place inside the agent's folder that is none of its own
// installs.

#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace fs = std::filesystem;

namespace {

// A package whose module does nothing but answer its probe as running.
const char* const kPlainPackage = R"(#!/bin/sh
P='@BRIMLOCK_INSTALL_PATH@'
mkdir -p "$P/admin"
printf 'exit 1\n' > "$P/admin/trystart.bat"
printf 'new\n' > "$P/version"
)";

}  // namespace

TEST_F(AgentE2eTest, InstallsInsideItsFolderButNotIntoItsOwnEntries) {
    writePackage("plain.sh", kPlainPackage);
    const std::string apps = (instance() / "apps" / "x").string();
    const std::string etc = (instance() / "etc" / "x").string();
    writeState({stateEntry(1, 311, 1, "apps", apps, "plain.sh"), stateEntry(1, 312, 1, "etc", etc, "plain.sh")});
    ASSERT_NO_FATAL_FAILURE(startAgent());
    ASSERT_TRUE(waitForReports(311, 1) && waitForReports(312, 1)) << diagnostics();

    EXPECT_EQ(0, para(reports(311)[0])["status"].asInt());
    EXPECT_EQ("install succ.", para(reports(311)[0])["msg"].asString());
    EXPECT_EQ("new\n", readFile(fs::path(apps) / "version"));
    EXPECT_TRUE(fs::is_regular_file(instance() / "modules" / "apps"));

    EXPECT_EQ(1, para(reports(312)[0])["status"].asInt());
    EXPECT_EQ("refused installPath " + etc + ": it is the agent's own entry etc or inside it.",
              para(reports(312)[0])["msg"].asString());
    EXPECT_FALSE(fs::exists(etc));
    EXPECT_TRUE(fs::is_regular_file(instance() / "etc" / "base.conf"));
}
