// An update of the real pvBrimlock.exe (its own entry, moduleId 6) as a service of
// Wine's service control manager.
// - With an installer that fails: the watcher, started detached from the
//   known-good copy, outlives the service's stop, puts the known-good executable
//   back and starts the service again, and the restored agent reports the failure
//   once. The service runs on the real clock; a failed installer rolls back at once.
// - With the package an operator makes (scripts/update-package.sh windows: the real
//   update installer carrying a program, its install path the development server's
//   placeholder, which the server fills in with a path of another length) whose
//   installer cannot write the new program: it reads the package, fails with 3, and
//   the watcher rolls back at once.

#include <cstdlib>
#include <string>

#include "support/run_command.h"
#include "wine/wine_fixture.h"

namespace fs = std::filesystem;

namespace {

class WineUpdateTest : public WineAgentTest {
protected:
    void configure(const std::string& more = "") {
        const std::string address = serverAddress();
        writeFile(instance() / "etc" / "base.conf", "[All]\nchecktime=5\ninterval=60\ntimeout=20\nurl=http://" +
                                                        address + "/\nmetadataHost=" + address +
                                                        "\npassword=" + kPassword + "\n" + more);
    }

    // The service goes (uninstall asks it to stop). Its stop is not waited for with
    // `sc query`: once the agent has stopped, Wine ends the session, and the next
    // program opens a new one, whose service manager starts the automatic service
    // again.
    void removeService() const { EXPECT_EQ(0, runAgentCommand("uninstall").status); }

    // scripts/update-package.sh windows with the real update installer, carrying the
    // file `program` and the MSI, and no install path: the server fills its
    // placeholder in. This copy is no product of Windows Installer, so the
    // installer swaps the program in.
    std::string operatorPackage(const fs::path& program) const {
        const char* installer = std::getenv("BRIMLOCK_WINE_UPDATE_INSTALLER");
        const char* msi = std::getenv("BRIMLOCK_WINE_MSI");
        if (installer == nullptr || msi == nullptr) return "";
        const CommandRun made = runCommand("BRIMLOCK_UPDATE_INSTALLER=" + shellQuote(installer) + " bash " +
                                           shellQuote(BRIMLOCK_UPDATE_PACKAGE_SCRIPT) + " windows " +
                                           shellQuote(program.string()) + " --msi " + shellQuote(msi) + " --out " +
                                           shellQuote((root() / "made").string()) + " 2>&1");
        if (made.status != 0) return "";
        return readFile(made.out.substr(0, made.out.find('\n')));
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

    removeService();
}

// The operator's package whose installer cannot write the new program beside the
// old one (a folder stands in the way).
TEST_F(WineUpdateTest, TheOperatorsPackageWhoseInstallerFailsIsRolledBack) {
    const std::string agent = readFile(instance() / "pvBrimlock.exe");
    const fs::path program = root() / "new" / "pvBrimlock.exe";
    fs::create_directories(program.parent_path());
    writeFile(program, agent + "\r\nnew version\r\n");
    const std::string package = operatorPackage(program);
    ASSERT_FALSE(package.empty()) << "BRIMLOCK_WINE_UPDATE_INSTALLER and update-package.sh made no package";
    fs::create_directories(instance() / "pvBrimlock.exe.new");
    configure();
    writePackage("agent-update.exe", package);
    writeState({stateEntry(1, 6, 15, "brimlock-agent", windowsModulePath("brimlock-agent"), "agent-update.exe")});
    ASSERT_EQ(0, runAgentCommand("install").status);
    ASSERT_EQ(0, runAgentCommand("start").status);

    ASSERT_TRUE(waitUntil([&] { return !updateReports().empty(); }, std::chrono::seconds(180))) << diagnostics();
    const Json::Value report = updateReports().front();
    EXPECT_EQ(5, para(report)["status"].asInt());
    EXPECT_EQ("update failed: execute .\\journal\\update-installer.exe, ret = 3.", para(report)["msg"].asString());
    EXPECT_TRUE(readFile(instance() / "pvBrimlock.exe") == agent) << "the known-good executable is not in place";
    EXPECT_TRUE(containsInOrder(agentLog(), {"update installer: .\\pvBrimlock.exe.new cannot be written",
                                             "update watcher: rolling back", "restore known-good"}))
        << diagnostics();
    removeService();
}

}  // namespace
