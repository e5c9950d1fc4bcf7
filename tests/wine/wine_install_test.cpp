// Installs, supervision, the watchdog, removals and rollbacks of the real
// pvBrimlock.exe under Wine, with a real Windows installer as the package and the
// module's .bat scripts run by Wine's cmd.

#include <algorithm>
#include <string>
#include <vector>

#include "wine/wine_fixture.h"

namespace fs = std::filesystem;

namespace {

using WineInstallTest = WineAgentTest;

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::vector<std::string> repeated(const std::string& text, int times) { return std::vector<std::string>(times, text); }

TEST_F(WineInstallTest, InstallsSupervisesAndRemovesAModule) {
    const std::string path = windowsModulePath("sample");
    writeInstallerPackage("sample.exe", {});
    writeState({stateEntry(1, 101, 1, "sample", path, "sample.exe")});
    ASSERT_NO_FATAL_FAILURE(startAgent());

    ASSERT_TRUE(waitForReports(101, 1)) << diagnostics();
    const Json::Value report = para(reports(101)[0]);
    EXPECT_EQ(0, report["status"].asInt());
    EXPECT_EQ("install succ.", report["msg"].asString()) << diagnostics();
    EXPECT_EQ("1", readFile(modulePath("sample") + "/version.txt"));
    EXPECT_TRUE(fs::is_regular_file(instance() / "modules" / "sample"));
    EXPECT_FALSE(fs::exists(instance() / "installer.exe"));
    EXPECT_FALSE(fs::exists(modulePath("sample") + ".BRIMLOCK"));
    // The five probes of the start supervision, each a run of cmd.
    EXPECT_EQ(5u, countOf(readFile(modulePath("sample") + "/calls.log"), "trystart"));
    std::vector<std::string> expected = {"md5 check succ, digest: ", "path " + path + " doesn't exist.",
                                         "backup " + path + " succ.", "execute .\\installer.exe, ret = 0."};
    for (const std::string& line : repeated("execute " + path + "\\admin\\trystart.bat, ret = 1.", 5)) {
        expected.push_back(line);
    }
    expected.push_back("check modules succ.");
    // The report reaches the server before the agent logs the end of the poll.
    EXPECT_TRUE(waitUntil([&] { return containsInOrder(agentLog(), expected); }, std::chrono::seconds(10)))
        << containsInOrder(agentLog(), expected) << diagnostics();

    // Windows text files: every line of the log ends with CR LF.
    const std::string log = agentLog();
    ASSERT_FALSE(log.empty());
    for (size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1)) {
        ASSERT_TRUE(at > 0 && log[at - 1] == '\r') << "a line feed without CR at byte " << at;
    }

    writeState({stateEntry(-1, 101, 1, "sample", path)});
    ASSERT_TRUE(waitForReports(101, 2)) << diagnostics();
    EXPECT_EQ(-2, para(reports(101)[1])["status"].asInt()) << diagnostics();
    EXPECT_EQ("uninstall\r\n", readFile(root() / "mods" / "uninstalled.log"));
    EXPECT_FALSE(fs::exists(modulePath("sample") + "/bin")) << "uninstall.bat ran to its end";
    EXPECT_FALSE(fs::exists(modulePath("sample") + "/version.txt"));
}

TEST_F(WineInstallTest, AFailedInstallerRollsBackToTheRunningVersion) {
    const std::string path = windowsModulePath("app");
    writeInstallerPackage("app-1.exe", {});
    writeState({stateEntry(1, 201, 1, "app", path, "app-1.exe")});
    ASSERT_NO_FATAL_FAILURE(startAgent());
    ASSERT_TRUE(waitForReports(201, 1)) << diagnostics();
    ASSERT_EQ("install succ.", para(reports(201)[0])["msg"].asString()) << diagnostics();

    InstallerOptions broken;
    broken.exitStatus = 7;
    broken.version = "2";
    writeInstallerPackage("app-2.exe", broken);
    writeState({stateEntry(1, 201, 2, "app", path, "app-2.exe")});
    ASSERT_TRUE(waitForReports(201, 2)) << diagnostics();
    const Json::Value report = para(reports(201)[1]);
    EXPECT_NE(0, report["status"].asInt()) << report.toStyledString();
    EXPECT_EQ("1", readFile(modulePath("app") + "/version.txt")) << "the old version is back\n" << diagnostics();
    EXPECT_FALSE(fs::exists(modulePath("app") + ".BRIMLOCK"));
    EXPECT_NE(std::string::npos, readFile(modulePath("app") + "/calls.log").find("stop")) << "stop.bat ran";
    EXPECT_NE(std::string::npos, agentLog().find("execute .\\installer.exe, ret = 7.")) << diagnostics();
}

TEST_F(WineInstallTest, TheWatchdogReinstallsAtTheThirdFailedProbe) {
    const std::string path = windowsModulePath("flaky");
    writeInstallerPackage("flaky.exe", {});
    writeState({stateEntry(1, 301, 3, "flaky", path, "flaky.exe")});
    ASSERT_NO_FATAL_FAILURE(startAgent());
    ASSERT_TRUE(waitForReports(301, 1)) << diagnostics();
    ASSERT_EQ("install succ.", para(reports(301)[0])["msg"].asString()) << diagnostics();
    writeState({stateEntry(0, 301, 3, "flaky", path, "flaky.exe")});

    // The probe fails from now on; the reinstall lays out a fresh folder without the
    // marker, so the new version passes its supervision.
    writeModuleFile("flaky", "failing", "");
    ASSERT_TRUE(waitForReports(301, 2)) << diagnostics();
    const Json::Value report = para(reports(301)[1]);
    EXPECT_EQ(0, report["status"].asInt()) << report.toStyledString() << diagnostics();
    const std::string failed = "execute " + path + "\\admin\\trystart.bat, ret = 0.";
    EXPECT_TRUE(containsInOrder(agentLog(), repeated(failed, 3))) << diagnostics();
    EXPECT_EQ(3u, countOf(agentLog(), failed)) << "no fourth failed probe before the reinstall";
    EXPECT_FALSE(fs::exists(modulePath("flaky") + "/failing"));
}

TEST_F(WineInstallTest, AHungProbeIsEndedAtScriptTimeoutWithItsChildren) {
    const std::string path = windowsModulePath("stuck");
    writeInstallerPackage("stuck.exe", {});
    writeState({stateEntry(1, 401, 4, "stuck", path, "stuck.exe")});
    AgentOptions options;
    // Three real seconds at the faked speed.
    const int bound = 3 * kWineSpeed;
    options.settings = {{"scriptTimeout", std::to_string(bound)}};
    ASSERT_NO_FATAL_FAILURE(startAgent(options));
    ASSERT_TRUE(waitForReports(401, 1)) << diagnostics();
    ASSERT_EQ("install succ.", para(reports(401)[0])["msg"].asString()) << diagnostics();
    writeState({stateEntry(0, 401, 4, "stuck", path, "stuck.exe")});

    // The watchdog's next probe runs a helper program that sleeps for ever.
    writeModuleFile("stuck", "hang", "");
    const std::string killed =
        "execute " + path + "\\admin\\trystart.bat timed out after " + std::to_string(bound) + " seconds, killed.";
    ASSERT_TRUE(waitUntil([&] { return agentLog().find(killed) != std::string::npos; })) << diagnostics();
    EXPECT_FALSE(readFile(modulePath("stuck") + "/hung.log").empty()) << "the helper never ran";
    // cmd and the helper it started were in the probe's job object.
    EXPECT_TRUE(waitUntil([&] { return runCommand("pgrep -f 'helper[.]exe hang'").out.empty(); },
                          std::chrono::seconds(10)))
        << "the probe's child outlived the kill";
}

}  // namespace
