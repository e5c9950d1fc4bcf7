// An update of the real pvBrimlock.exe (its own entry, moduleId 6) as a service of
// Wine's service control manager, with an installer that fails: the watcher,
// started detached from the known-good copy, outlives the service's stop, puts the
// known-good executable back and starts the service again, and the restored agent
// reports the failure once. The service runs on the real clock; a failed installer
// rolls back at once, without waiting for the deadline.

#include <string>

#include "wine/wine_fixture.h"

namespace fs = std::filesystem;

namespace {

class WineUpdateTest : public WineAgentTest {
protected:
    void configure() {
        const std::string address = serverAddress();
        writeFile(instance() / "etc" / "base.conf", "[All]\nchecktime=5\ninterval=60\ntimeout=20\nurl=http://" + address +
                                                 "/\nmetadataHost=" + address + "\npassword=" + kPassword + "\n");
    }
    void TearDown() override {
        if (!IsSkipped()) removeAgentService();
        WineAgentTest::TearDown();
    }
    std::string query() const { return serviceQuery(); }

    std::vector<Json::Value> updateReports() const {
        std::vector<Json::Value> out;
        for (const Json::Value& report : reports(6)) {
            if (para(report)["msg"].asString() != "blagent starting.") out.push_back(report);
        }
        return out;
    }
};

TEST_F(WineUpdateTest, AFailedInstallerIsRolledBackAndTheServiceStartedAgain) {
    configure();
    ASSERT_NO_FATAL_FAILURE(keepSessionAlive());
    const std::string agent = readFile(instance() / "pvBrimlock.exe");
    InstallerOptions failing;
    failing.exitStatus = 1;
    writeInstallerPackage("agent-update.exe", failing);
    writeState({stateEntry(1, 6, 13, "brimlock-agent", windowsModulePath("brimlock-agent"), "agent-update.exe")});
    std::string errors;
    ASSERT_EQ(0, runAgentCommand("install", &errors).status);
    // The service runs this test's copy: an entry that another test left (another
    // copy's) would make install say "already exists" and start that one instead.
    const std::string entry =
        runWine("reg query 'HKLM\\System\\CurrentControlSet\\Services\\BrimlockSvc' /v ImagePath").out;
    ASSERT_NE(std::string::npos, entry.find("\"" + windowsPath(instance() / "pvBrimlock.exe") + "\""))
        << entry << errors;
    ASSERT_EQ(0, runAgentCommand("start").status);

    ASSERT_TRUE(waitUntil([&] { return !updateReports().empty(); }, std::chrono::seconds(180))) << diagnostics();
    const Json::Value report = updateReports().front();
    EXPECT_EQ(5, para(report)["status"].asInt());
    EXPECT_EQ("update failed: execute .\\journal\\update-installer.exe, ret = 1.", para(report)["msg"].asString());
    EXPECT_TRUE(readFile(instance() / "pvBrimlock.exe") == agent) << "the known-good executable is not in place";
    // The running executable was renamed aside, never written over.
    EXPECT_TRUE(fs::exists(instance() / "pvBrimlock.exe.old"));
    EXPECT_TRUE(containsInOrder(agentLog(), {"update watcher started (update)",
                                             "update watcher: execute .\\journal\\update-installer.exe, ret = 1.",
                                             "update watcher: rolling back", "restore known-good",
                                             "update watcher: service BrimlockSvc started.",
                                             "update failed: execute .\\journal\\update-installer.exe, ret = 1."}))
        << diagnostics();
    EXPECT_NE(std::string::npos, query().find("RUNNING")) << query();
    const size_t starts = requests("SendLogs").size() - updateReports().size();
    EXPECT_GE(starts, 2u) << "the service did not start the restored agent";

    EXPECT_EQ(0, runAgentCommand("stop").status);
    EXPECT_TRUE(waitUntil([&] { return query().find("STOPPED") != std::string::npos; }, std::chrono::seconds(20)))
        << query();
    EXPECT_EQ(0, runAgentCommand("uninstall").status);
}

}  // namespace
