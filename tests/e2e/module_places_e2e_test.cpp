// The agent binary against the development server: installs that would move or
// remove another module's directory, a backup's name, or the agent's own files are
// refused; a place inside the agent's folder that is none of its own installs; the
// system's own places are refused, and with installRoots set every place outside them.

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
    writeState({stateEntry(0, 301, 1, "x", x), stateEntry(1, 302, 1, "y", y, "plain.sh"), stateEntry(0, 303, 1, "b", b),
                stateEntry(1, 304, 1, "a", a, "plain.sh")});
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

// The entries give no package: an install that got past the refusals would stop at
// its download, having moved nothing.
TEST_F(AgentE2eTest, RefusesTheSystemsOwnPlaces) {
    const struct {
        int moduleId;
        std::string installPath;
        std::string reason;
    } cases[] = {
        {321, "/etc", "it is the system's folder /etc"},
        {322, "/etc/shadow", "it lies inside the system's folder /etc"},
        {323, "/usr/bin/sudo", "it lies inside the system's folder /usr"},
        {324, "/var/lib/dpkg", "it is the system's folder /var/lib/dpkg"},
        {325, "/home", "it is the system's folder /home"},
        {326, "/opt", "it is the system's folder /opt"},
    };
    std::vector<Json::Value> state;
    for (const auto& c : cases)
        state.push_back(stateEntry(1, c.moduleId, 1, "m" + std::to_string(c.moduleId), c.installPath));
    writeState(state);
    ASSERT_NO_FATAL_FAILURE(startAgent());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installPath);
        ASSERT_TRUE(waitForReports(c.moduleId, 1)) << diagnostics();
        const Json::Value sent = para(reports(c.moduleId)[0]);
        const std::string msg = "refused installPath " + c.installPath + ": " + c.reason + ".";
        EXPECT_EQ(1, sent["status"].asInt());
        EXPECT_EQ(msg, sent["msg"].asString());
        EXPECT_NE(std::string::npos, agentLog().find("[ERROR] " + msg)) << diagnostics();
    }
    EXPECT_EQ(std::string::npos, agentLog().find("download")) << diagnostics();
    EXPECT_TRUE(fs::is_regular_file("/etc/passwd"));
}

TEST_F(AgentE2eTest, WithInstallRootsInstallsOnlyInsideThem) {
    writePackage("plain.sh", kPlainPackage);
    const std::string roots = modulePath("roots");
    const std::string inside = roots + "/a";
    const std::string outside = modulePath("w") + "/b";
    writeState({stateEntry(1, 331, 1, "a", inside, "plain.sh"), stateEntry(1, 332, 1, "b", outside, "plain.sh")});
    AgentOptions options;
    options.settings = {{"installRoots", roots}};
    ASSERT_NO_FATAL_FAILURE(startAgent(options));
    ASSERT_TRUE(waitForReports(331, 1) && waitForReports(332, 1)) << diagnostics();

    EXPECT_EQ("install succ.", para(reports(331)[0])["msg"].asString());
    EXPECT_EQ("new\n", readFile(fs::path(inside) / "version"));
    EXPECT_EQ(1, para(reports(332)[0])["status"].asInt());
    EXPECT_EQ("refused installPath " + outside + ": it lies outside installRoots " + roots + ".",
              para(reports(332)[0])["msg"].asString());
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(1u, requests("package").size());
    EXPECT_NE(std::string::npos, agentLog().find(" installRoots=\"" + roots + "\"")) << diagnostics();
}
