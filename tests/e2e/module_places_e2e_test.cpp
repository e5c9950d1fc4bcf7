// The agent binary against the development server: installs that would move or
// remove another module's directory, a backup's name, or the agent's own files are
// refused; a place inside the agent's folder that is none of its own installs.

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

const char* const kRunningProbe = "exit 1\n";

}  // namespace

TEST_F(AgentE2eTest, RefusesAnInstallThatWouldMoveOrRemoveAnotherModulesDirectory) {
    writePackage("plain.sh", kPlainPackage);
    // X lives where Y's backup would go; B lives inside A.
    const std::string x = modulePath("w") + "/y.BRIMLOCK";
    const std::string y = modulePath("w") + "/y";
    const std::string a = modulePath("w2") + "/a";
    const std::string b = a + "/b";
    writeModuleFile("w", "y.BRIMLOCK/admin/trystart.bat", kRunningProbe);
    writeModuleFile("w", "y.BRIMLOCK/data", "x's own");
    writeModuleFile("w2", "a/b/admin/trystart.bat", kRunningProbe);
    writeModuleFile("w2", "a/b/data", "b's own");
    writeState({stateEntry(0, 301, 1, "x", x), stateEntry(1, 302, 1, "y", y, "plain.sh"),
                stateEntry(0, 303, 1, "b", b), stateEntry(1, 304, 1, "a", a, "plain.sh")});
    ASSERT_NO_FATAL_FAILURE(startAgent());
    ASSERT_TRUE(waitForRequests("CheckModules", 2)) << diagnostics();

    const struct {
        int moduleId;
        std::string msg;
    } refused[] = {
        {302, "refused installPath " + y + ": its backup is or holds the installPath of module 301."},
        {304, "refused installPath " + a + ": it holds the installPath of module 303."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.moduleId);
        const std::vector<Json::Value> sent = reports(c.moduleId);
        ASSERT_FALSE(sent.empty()) << diagnostics();
        EXPECT_EQ(1, para(sent[0])["status"].asInt());
        EXPECT_EQ(c.msg, para(sent[0])["msg"].asString());
        EXPECT_TRUE(containsInOrder(agentLog(), {"[ERROR] " + c.msg, "check modules succ."})) << diagnostics();
    }
    EXPECT_TRUE(requests("package").empty()) << "a refused install fetched its package";
    EXPECT_EQ("x's own", readFile(fs::path(x) / "data"));
    EXPECT_EQ("b's own", readFile(fs::path(b) / "data"));
    EXPECT_FALSE(fs::exists(y));
    // The watched modules stay watched, and named in the next poll.
    const Json::Value next = para(requests("CheckModules")[1]);
    ASSERT_EQ(2u, next["installed"].size()) << next;
    EXPECT_EQ(301, next["installed"][0].asInt());
    EXPECT_EQ(303, next["installed"][1].asInt());
}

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
