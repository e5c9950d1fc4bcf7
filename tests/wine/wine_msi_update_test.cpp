// The agent's own update (its entry, moduleId 6) on a host installed from the MSI,
// under Wine's msiexec: the package an operator makes (scripts/update-package.sh
// windows, the real update installer carrying pvBrimlock.exe and an MSI) runs the
// MSI through msiexec, so that Windows' record of the product names the version
// that runs, after a good update and after a rollback alike.
// - From the older version (0.0.1) to this build's: the first install keeps its
//   own package, the update keeps the new one, the product's upgrade replaces the
//   older product; the package first installed removes nothing, and the removal
//   with the package installed last leaves no file of the update.
// - Rolled back (an MSI that fails, or the newer product past its update's
//   deadline): the watcher puts the older version back through msiexec with the
//   kept older MSI, the product record names 0.0.1 again, and the service it
//   starts outlives the next stop.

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
        const CommandRun made =
            runCommand("BRIMLOCK_UPDATE_INSTALLER=" + shellQuote(environmentValue("BRIMLOCK_WINE_UPDATE_INSTALLER")) +
                       " bash " + shellQuote(BRIMLOCK_UPDATE_PACKAGE_SCRIPT) + " windows " +
                       shellQuote(environmentValue("BRIMLOCK_WINE_AGENT")) + " --msi " + shellQuote(msi) + " --out " +
                       shellQuote((root() / "made").string()) + " 2>&1");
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

// Every rollback puts the older version back through msiexec with the kept older
// MSI, and leaves a service that outlives the next stop: the kept MSI's upgrade
// removes the newer product and its service while the watcher stops and starts
// it, and a handle of the watcher's still open would have left the removed service
// marked for deletion, gone from the registry at the next stop (on Windows, no
// start after the rollback).
// - failedMsi: the update's MSI fails after its upgrade removed the older product,
//   so no newer product is installed when the rollback starts.
// - newerInstalledAtTheDeadline: the newer product is installed and its service
//   runs, and its update is past its deadline (the new version never committed,
//   the control server having accepted none of its exchanges): the watcher,
//   started from the known-good copy as the agent starts it, rolls back at once.
enum class RollbackStart { FailedMsi, NewerInstalledAtTheDeadline };

struct MsiRollbackCase {
    const char* name;
    RollbackStart start;
    const char* failure;  // the failure text of the record, which the report sends
};

class WineMsiRollbackTest : public WineMsiUpdateTest, public ::testing::WithParamInterface<MsiRollbackCase> {
protected:
    // This build's product installed over the older one, with what an update from
    // the older version leaves (the known-good copy of its program, its kept MSI)
    // and the update's record past its deadline.
    void installNewerPastItsDeadline() {
        ASSERT_EQ(0, msiexec("/i", olderPackage(), "older.log", settingProperties())) << installerLog("older.log");
        const fs::path olderProgram = root() / "older-pvBrimlock.exe";
        fs::copy_file(program(), olderProgram, fs::copy_options::overwrite_existing);
        ASSERT_EQ(0, msiexec("/i", package(), "newer.log", settingProperties())) << installerLog("newer.log");
        ASSERT_TRUE(serviceRuns()) << query();
        ASSERT_NE(std::string::npos, products().find(version())) << products();
        const fs::path knownGood = instance() / "journal" / "known-good";
        fs::create_directories(knownGood);
        fs::copy_file(olderProgram, knownGood / agentFileName(), fs::copy_options::overwrite_existing);
        fs::copy_file(olderPackage(), kept("0.0.1"), fs::copy_options::overwrite_existing);
        auto escaped = [](std::string text) {
            for (size_t at = 0; (at = text.find('\\', at)) != std::string::npos; at += 2) text.insert(at, 1, '\\');
            return text;
        };
        writeFile(instance() / "journal" / "update",
                  "state=installed\nfileId=21\nname=brimlock-agent\ninstallPath=" +
                      escaped(windowsModulePath("brimlock-agent")) +
                      "\nmd5=0123456789abcdef0123456789abcdef\npreviousVersion=0.0.1\nexecutable=" +
                      escaped(windowsPath(program())) +
                      "\ndeadline=1\ndeadlineSeconds=360\nscriptTimeout=1800\nhadBackup=0\ninstallerStarted=1\n"
                      "installerResultKnown=1\ninstallerResult=0\nwatcherRuns=1\nstarts=1\n"
                      "note=its probes passed, the control server accepted none of its exchanges\nend=1\n");
        // As the agent starts it (which it may also do by itself meanwhile: one
        // of the two takes the watcher's lock, the other ends at once).
        runWine(shellQuote(windowsPath(knownGood / agentFileName())) + " update-watch " +
                shellQuote(windowsPath(instance())));
    }
};

TEST_P(WineMsiRollbackTest, TheKeptOlderMsiPutsTheOlderVersionBackAndItsServiceOutlivesAStop) {
    const MsiRollbackCase& c = GetParam();
    // The failing MSI comes with a signature of its own beside it: the package
    // carries it, and the update installer keeps it beside the kept MSI.
    const std::string msiSignature = "untrusted comment: signature of the failing MSI\n";
    if (c.start == RollbackStart::FailedMsi) {
        const fs::path signedMsi = root() / "signed" / fs::path(brokenPackage()).filename();
        fs::create_directories(signedMsi.parent_path());
        fs::copy_file(brokenPackage(), signedMsi);
        writeFile(signedMsi.string() + ".minisig", msiSignature);
        ASSERT_NO_FATAL_FAILURE(serveUpdate(signedMsi.string()));
        ASSERT_EQ(0, msiexec("/i", olderPackage(), "older.log", settingProperties())) << installerLog("older.log");
    } else {
        ASSERT_NO_FATAL_FAILURE(installNewerPastItsDeadline());
    }

    // The watcher's end, not the report: the older agent that the kept MSI starts
    // may read the record before the watcher settles it, and then reports only at
    // its next poll, minutes later on the real clock.
    ASSERT_TRUE(
        waitUntil([&] { return agentLog().find("update watcher: rolled back to version 0.0.1.") != std::string::npos; },
                  std::chrono::seconds(420)))
        << diagnostics();
    const std::string record = readFile(instance() / "journal" / "update");
    EXPECT_TRUE(record.find("state=rolledBack\n") != std::string::npos ||
                record.find("state=reported\n") != std::string::npos)
        << record;
    std::string failure = c.failure;
    for (size_t at = 0; (at = failure.find('\\', at)) != std::string::npos; at += 2) failure.insert(at, 1, '\\');
    EXPECT_NE(std::string::npos, record.find("\nfailure=" + failure + "\n")) << record;
    EXPECT_NE(std::string::npos, readFile(program()).find("older build"));
    const std::string registered = products();
    EXPECT_NE(std::string::npos, registered.find("0.0.1")) << registered;
    EXPECT_EQ(std::string::npos, registered.find(version())) << "Windows names the failed version\n" << registered;
    EXPECT_TRUE(containsInOrder(agentLog(), {"update watcher: rolling back",
                                             "reinstall of version 0.0.1: execute "
                                             ".\\journal\\known-good\\brimlock-agent-package-0.0.1.msi, ret = 0.",
                                             "update watcher: service BrimlockSvc started."}))
        << diagnostics();
    EXPECT_TRUE(serviceRuns()) << query();
    if (c.start == RollbackStart::FailedMsi) {
        EXPECT_EQ(msiSignature, readFile(kept(version()).string() + ".minisig"));
    }

    // The service that the rollback started is a service as any: a stop leaves it
    // registered and stopped.
    runWine("net stop BrimlockSvc");
    EXPECT_NE(std::string::npos, settledServiceQuery().find("STOPPED")) << query() << diagnostics();
    EXPECT_NE(std::string::npos, serviceEntry().find("BrimlockSvc")) << "the service is gone from the registry";
}

INSTANTIATE_TEST_SUITE_P(
    Rollbacks, WineMsiRollbackTest,
    ::testing::Values(
        MsiRollbackCase{"failedMsi", RollbackStart::FailedMsi,
                        "update failed: execute .\\journal\\update-installer.exe, ret = 3."},
        MsiRollbackCase{"newerInstalledAtTheDeadline", RollbackStart::NewerInstalledAtTheDeadline,
                        "update failed: the new version did not commit within 360 seconds: started 1 times, last: "
                        "its probes passed, the control server accepted none of its exchanges."}),
    [](const ::testing::TestParamInfo<MsiRollbackCase>& param) { return std::string(param.param.name); });

}  // namespace
