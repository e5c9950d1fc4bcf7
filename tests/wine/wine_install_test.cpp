// Installs, supervision, the watchdog, removals and rollbacks of the real
// pvBrimlock.exe under Wine, with a real Windows installer as the package and the
// module's .bat scripts run by Wine's cmd.

#include <signal.h>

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

// Windows text files: every line feed of a log has its CR.
::testing::AssertionResult everyLineEndsWithCrLf(const std::string& text) {
    if (text.empty()) return ::testing::AssertionFailure() << "the log is empty";
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        if (at == 0 || text[at - 1] != '\r') return ::testing::AssertionFailure() << "a bare line feed at byte " << at;
    }
    return ::testing::AssertionSuccess();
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
    EXPECT_TRUE(everyLineEndsWithCrLf(agentLog()));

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
    // Three real seconds at the faked speed. A probe whose cmd has not started the
    // helper by then is ended before it hangs, and the next probe runs it again.
    const int bound = 3 * kWineSpeed;
    options.settings = {{"scriptTimeout", std::to_string(bound)}};
    ASSERT_NO_FATAL_FAILURE(startAgent(options));
    ASSERT_TRUE(waitForReports(401, 1)) << diagnostics();
    ASSERT_EQ("install succ.", para(reports(401)[0])["msg"].asString()) << diagnostics();
    writeState({stateEntry(0, 401, 4, "stuck", path, "stuck.exe")});

    // The watchdog's next probe runs a helper program that sleeps for ever; once it
    // says it runs, the probes after it no longer hang: its probe is the last one
    // the bound ends.
    writeModuleFile("stuck", "hang", "");
    ASSERT_TRUE(waitUntil([&] { return !readFile(modulePath("stuck") + "/hung.log").empty(); }))
        << "the helper never ran\n"
        << diagnostics();
    fs::remove(modulePath("stuck") + "/hang");
    const std::string killed = "execute " + path + "\\admin\\trystart.bat timed out after " + std::to_string(bound) +
                               " seconds, killed.";
    ASSERT_TRUE(waitUntil([&] { return agentLog().find(killed) != std::string::npos; })) << diagnostics();
    // cmd and the helper it started as its first command were in the probe's job
    // object from their first instruction. Only this prefix's processes count:
    // another suite's helper may hang meanwhile.
    EXPECT_TRUE(
        waitUntil([&] { return prefixProcesses("helper.exe hang").empty() && prefixProcesses("trystart.bat").empty(); },
                  std::chrono::seconds(10)))
        << "the probe or its child outlived the kill";
}

TEST_F(WineInstallTest, AnInstallCutShortByAKillIsRestoredAtTheNextStart) {
    const std::string path = windowsModulePath("kept");
    writeInstallerPackage("kept-1.exe", {});
    writeState({stateEntry(1, 501, 1, "kept", path, "kept-1.exe")});
    ASSERT_NO_FATAL_FAILURE(startAgent());
    ASSERT_TRUE(waitForReports(501, 1)) << diagnostics();
    ASSERT_EQ("install succ.", para(reports(501)[0])["msg"].asString()) << diagnostics();

    // The upgrade's installer never ends; the agent is killed while it runs, and the
    // installer goes with the rest of Wine, as at a power cut.
    InstallerOptions stuck;
    stuck.version = "2";
    stuck.hang = true;
    writeInstallerPackage("kept-2.exe", stuck);
    writeState({stateEntry(1, 501, 2, "kept", path, "kept-2.exe")});
    ASSERT_TRUE(waitUntil([&] { return countOf(agentLog(), "backup " + path + " succ.") == 2; })) << diagnostics();
    ASSERT_TRUE(fs::exists(modulePath("kept") + ".BRIMLOCK"));
    ASSERT_FALSE(fs::is_empty(instance() / "journal"));
    ASSERT_EQ(0, ::kill(agentPid(), SIGKILL));
    endWine();

    writeState({stateEntry(0, 501, 1, "kept", path)});
    ASSERT_NO_FATAL_FAILURE(startAgent());
    ASSERT_TRUE(waitUntil([&] {
        return agentLog().find("restore interrupted install of " + path + " succ.") != std::string::npos;
    })) << diagnostics();
    EXPECT_EQ("1", readFile(modulePath("kept") + "/version.txt")) << "the working version is back";
    EXPECT_FALSE(fs::exists(modulePath("kept") + ".BRIMLOCK"));
    EXPECT_TRUE(waitUntil([&] { return fs::is_empty(instance() / "journal"); }, std::chrono::seconds(10)))
        << "left in the journal:" <<
        [&] {
            std::string names;
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(instance() / "journal", ignored)) {
                names += " " + entry.path().filename().string();
            }
            return names;
        }()
        << "\n"
        << diagnostics();
}

TEST_F(WineInstallTest, TheLogIsRotatedAtFiveMebibytes) {
    // Just under the limit: the agent's first line takes it over.
    const std::string line = "[2026-01-01 00:00:00][INFO] earlier run\r\n";
    std::string earlier;
    while (earlier.size() + line.size() < 5242880) earlier += line;
    writeFile(instance() / "logs" / "brimlock.log", earlier);
    writeFile(instance() / "logs" / "brimlock2.log", "the oldest run\r\n");
    ASSERT_NO_FATAL_FAILURE(startAgent());
    ASSERT_TRUE(waitForRequests("CheckModules", 1)) << diagnostics();
    ASSERT_TRUE(waitUntil([&] { return agentLog().find("check modules succ.") != std::string::npos; }))
        << diagnostics();

    const std::string older = readFile(instance() / "logs" / "brimlock2.log");
    EXPECT_EQ(0u, older.find(earlier)) << "the full log became brimlock2.log";
    EXPECT_GE(older.size(), 5242880u);
    EXPECT_LT(older.size(), 5242880u + 4096) << "one line went over the limit, then the rotation";
    const std::string log = agentLog();
    EXPECT_EQ(std::string::npos, log.find("earlier run"));
    EXPECT_EQ(std::string::npos, log.find("the oldest run"));
    EXPECT_TRUE(everyLineEndsWithCrLf(log));
}

}  // namespace
