// The agent's own update (its entry, moduleId 6) on a host installed from the MSI,
// under Wine's msiexec: the package an operator makes (scripts/update-package.sh
// windows, the real update installer carrying pvBrimlock.exe and an MSI) runs the
// MSI through msiexec, so that Windows' record of the product names the version
// that runs, after a good update and after a rollback alike.
// - From the older version (0.0.1) to this build's: the first install keeps its
//   own package, the update keeps the new one, the product's upgrade replaces the
//   older product; the package first installed removes nothing, and the removal
//   with the package installed last leaves no file of the update.
// - To an MSI whose program is no agent (the service never comes up, msiexec
//   fails after its upgrade removed the older product): the watcher puts the older
//   version back through msiexec with the kept older MSI, and the product record
//   names 0.0.1 again.

#include <string>
#include <vector>

#include "wine/wine_msi_fixture.h"

namespace fs = std::filesystem;

namespace {

class WineMsiUpdateTest : public WineMsiTest {
protected:
    void SetUp() override {
        WineMsiTest::SetUp();
        if (IsSkipped()) return;
        if (brokenPackage().empty() || std::getenv("BRIMLOCK_WINE_UPDATE_INSTALLER") == nullptr) {
            GTEST_SKIP() << "needs BRIMLOCK_WINE_MSI_BROKEN and BRIMLOCK_WINE_UPDATE_INSTALLER";
        }
    }

    static std::string brokenPackage() { return environmentValue("BRIMLOCK_WINE_MSI_BROKEN"); }
    fs::path kept(const std::string& of) const {
        return instance() / "journal" / "known-good" / ("brimlock-agent-package-" + of + ".msi");
    }

    // Serves the operator's update package carrying this build's program and `msi`
    // as the agent's own entry; the older agent takes it at its first poll.
    void serveUpdate(const std::string& msi) const {
        const CommandRun made = runCommand(
            "BRIMLOCK_UPDATE_INSTALLER=" + shellQuote(environmentValue("BRIMLOCK_WINE_UPDATE_INSTALLER")) + " bash " +
            shellQuote(BRIMLOCK_UPDATE_PACKAGE_SCRIPT) + " windows " + shellQuote(environmentValue("BRIMLOCK_WINE_AGENT")) +
            " --msi " + shellQuote(msi) + " --out " + shellQuote((root() / "made").string()) + " 2>&1");
        ASSERT_EQ(0, made.status) << made.out;
        writePackage("agent-update.exe", readFile(made.out.substr(0, made.out.find('\n'))));
        writeState({stateEntry(1, 6, 21, "brimlock-agent", windowsModulePath("brimlock-agent"), "agent-update.exe")});
    }

    std::vector<Json::Value> updateReports() const {
        std::vector<Json::Value> out;
        for (const Json::Value& report : reports(6)) {
            if (para(report)["msg"].asString() != "blagent starting.") out.push_back(report);
        }
        return out;
    }
    // A good update commits after the new version's five probes a minute apart,
    // some five minutes on the real clock; a failed one is reported within seconds.
    bool waitForUpdateReport() const {
        return waitUntil([&] { return !updateReports().empty(); }, std::chrono::seconds(420));
    }
};

TEST_F(WineMsiUpdateTest, AnUpdateRunsTheNewMsiAndTheRemovalWithItLeavesNothingOfTheUpdate) {
    // The session on a clock ten times faster, so that the new version's five
    // probes take 30 s, not five minutes; the update's deadline (900 s) still
    // leaves 90 real seconds, and the service manager's wait for a service's start
    // a few. msiexec started from here keeps the real clock.
    ASSERT_NO_FATAL_FAILURE(keepSessionAlive(10));
    ASSERT_NO_FATAL_FAILURE(serveUpdate(package()));
    ASSERT_EQ(0, msiexec("/i", olderPackage(), "older.log", settingProperties())) << installerLog("older.log");
    EXPECT_TRUE(fs::exists(kept("0.0.1"))) << "the first install keeps its own package\n" << installerLog("older.log");

    ASSERT_TRUE(waitForUpdateReport()) << diagnostics();
    const Json::Value report = updateReports().front();
    EXPECT_EQ(0, para(report)["status"].asInt()) << para(report)["msg"].asString() << diagnostics();
    EXPECT_EQ("install succ.", para(report)["msg"].asString());
    EXPECT_EQ(std::string::npos, readFile(program()).find("older build"));
    const std::string registered = products();
    EXPECT_NE(std::string::npos, registered.find(version())) << registered;
    EXPECT_EQ(std::string::npos, registered.find("0.0.1")) << "Windows still names the older version\n" << registered;
    EXPECT_TRUE(fs::exists(kept(version())) && fs::exists(kept("0.0.1")));
    EXPECT_TRUE(containsInOrder(agentLog(), {"update installer: version " + version() + " replaces product",
                                             "update installer: msiexec installed version " + version()}))
        << diagnostics();
    EXPECT_TRUE(serviceRuns()) << query();

    // The package first installed removes nothing: the update replaced its product.
    EXPECT_NE(0, msiexec("/x", olderPackage(), "first.log"));
    EXPECT_NE(std::string::npos, installerLog("first.log").find("a newer version is (product "))
        << installerLog("first.log");
    EXPECT_NE(std::string::npos, products().find(version()));
    EXPECT_TRUE(serviceRuns()) << query();

    // Removed with the package installed last, at once (the watcher may still run
    // from the known-good copy for a few seconds): nothing of the update stays.
    ASSERT_EQ(0, msiexec("/x", package(), "remove.log")) << installerLog("remove.log");
    EXPECT_EQ(std::string::npos, products().find("Brimlock Agent"));
    EXPECT_EQ(std::string::npos, query().find("BrimlockSvc")) << query();
    for (const char* left : {"journal/known-good", "logs/msiexec-update.log", "pvBrimlock.exe.old"}) {
        EXPECT_FALSE(fs::exists(instance() / left)) << left;
    }
}

TEST_F(WineMsiUpdateTest, AFailedMsiIsRolledBackThroughMsiexecWithTheKeptOlderMsi) {
    ASSERT_NO_FATAL_FAILURE(serveUpdate(brokenPackage()));
    ASSERT_EQ(0, msiexec("/i", olderPackage(), "older.log", settingProperties())) << installerLog("older.log");

    ASSERT_TRUE(waitForUpdateReport()) << diagnostics();
    const Json::Value report = updateReports().front();
    EXPECT_EQ(5, para(report)["status"].asInt());
    EXPECT_EQ("update failed: execute .\\journal\\update-installer.exe, ret = 3.", para(report)["msg"].asString())
        << diagnostics();
    EXPECT_NE(std::string::npos, readFile(program()).find("older build"));
    const std::string registered = products();
    EXPECT_NE(std::string::npos, registered.find("0.0.1")) << registered;
    EXPECT_EQ(std::string::npos, registered.find(version())) << "Windows names the failed version\n" << registered;
    EXPECT_TRUE(containsInOrder(agentLog(), {"update installer: msiexec with", "update watcher: rolling back",
                                             "reinstall of version 0.0.1: execute "
                                             ".\\journal\\known-good\\brimlock-agent-package-0.0.1.msi, ret = 0."}))
        << diagnostics();
    EXPECT_TRUE(serviceRuns()) << query();
}

}  // namespace
