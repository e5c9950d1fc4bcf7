// An update of the real pvBrimlock.exe (its own entry, moduleId 6) as a service of
// Wine's service control manager.
// - With an installer that fails: the watcher, started detached from the
//   known-good copy, outlives the service's stop, puts the known-good executable
//   back and starts the service again, and the restored agent reports the failure
//   once. The service runs on the real clock; a failed installer rolls back at once.
// - With the package an operator makes (scripts/update-package.sh windows: the real
//   update installer carrying a program, its install path the development server's
//   placeholder, which the server fills in with a path of another length), in a Wine
//   session on a clock kUpdateSpeed times faster, so that the five probes take
//   seconds: a good new version is swapped in through the service
//   manager and commits. The same package whose installer cannot write the new
//   program, on the real clock, is rolled back at once.

#include <cstdlib>
#include <string>

#include "support/run_command.h"
#include "wine/wine_fixture.h"

namespace fs = std::filesystem;

namespace {

// Agent seconds per real second in the sessions of the operator's packages: slow
// enough for Wine's service manager, whose start-up waits run on the same clock.
constexpr int kUpdateSpeed = 10;

class WineUpdateTest : public WineAgentTest {
protected:
    void configure(const std::string& more = "") {
        const std::string address = serverAddress();
        writeFile(instance() / "etc" / "base.conf", "[All]\nchecktime=5\ninterval=60\ntimeout=20\nurl=http://" + address +
                                                 "/\nmetadataHost=" + address + "\npassword=" + kPassword + "\n" + more);
    }

    // The service goes (uninstall asks it to stop). Its stop is not waited for with
    // `sc query`: once the agent has stopped, Wine ends the session, and the next
    // program opens a new one, whose service manager starts the automatic service
    // again.
    void removeService() const { EXPECT_EQ(0, runAgentCommand("uninstall").status); }

    // A command of the agent run on the fast clock. Each Wine session takes the clock
    // of its first program, and the service manager and the services it starts
    // theirs from it; the running service then keeps the session alive.
    CommandRun fastCommand(const std::string& words) const {
        return runCommand("cd " + shellQuote(root().string()) + " && LD_PRELOAD=" + BRIMLOCK_LIBFAKETIME +
                          " FAKETIME='+0 x" + std::to_string(kUpdateSpeed) +
                          "' FAKETIME_DONT_RESET=1 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= timeout 120 "
                          "/usr/lib/wine/wine64 " +
                          shellQuote((instance() / agentFileName()).string()) + " " + words + " 2>&1");
    }

    // The service installed and running on the fast clock. The session that `start`
    // opens starts the automatic services itself, so `start` may find it running.
    void installAndStartFast() const {
        const CommandRun install = fastCommand("install");
        ASSERT_NE(std::string::npos, install.out.find("installed successfully")) << install.out;
        const CommandRun start = fastCommand("start");
        ASSERT_TRUE(waitUntil([&] { return query().find("RUNNING") != std::string::npos; }, std::chrono::seconds(30)))
            << start.out << query();
    }

    // scripts/update-package.sh windows with the real update installer, carrying the
    // file `program` and no install path: the server fills its placeholder in.
    std::string operatorPackage(const fs::path& program) const {
        const char* installer = std::getenv("BRIMLOCK_WINE_UPDATE_INSTALLER");
        if (installer == nullptr) return "";
        const CommandRun made = runCommand("BRIMLOCK_UPDATE_INSTALLER=" + shellQuote(installer) + " bash " +
                                           shellQuote(BRIMLOCK_UPDATE_PACKAGE_SCRIPT) + " windows " +
                                           shellQuote(program.string()) + " --out " +
                                           shellQuote((root() / "made").string()) + " 2>&1");
        if (made.status != 0) return "";
        return readFile(made.out.substr(0, made.out.find('\n')));
    }
    std::string query() const { return runWine("sc query BrimlockSvc").out; }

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
    const std::string agent = readFile(instance() / "pvBrimlock.exe");
    InstallerOptions failing;
    failing.exitStatus = 1;
    writeInstallerPackage("agent-update.exe", failing);
    writeState({stateEntry(1, 6, 13, "brimlock-agent", windowsModulePath("brimlock-agent"), "agent-update.exe")});
    ASSERT_EQ(0, runAgentCommand("install").status);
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

TEST_F(WineUpdateTest, TheOperatorsPackageSwapsInAGoodVersionThroughTheServiceManager) {
    // The new version: the same program with a line after its image (which Windows
    // does not load), so that the files differ.
    const fs::path program = root() / "new" / "pvBrimlock.exe";
    fs::create_directories(program.parent_path());
    writeFile(program, readFile(instance() / "pvBrimlock.exe") + "\r\nnew version\r\n");
    const std::string package = operatorPackage(program);
    ASSERT_FALSE(package.empty()) << "BRIMLOCK_WINE_UPDATE_INSTALLER and update-package.sh made no package";
    const std::string windowsModule = windowsModulePath("brimlock-agent");
    ASSERT_NE(std::string("@BRIMLOCK_INSTALL_PATH@").size(), windowsModule.size());
    configure();
    writePackage("agent-update.exe", package);
    writeState({stateEntry(1, 6, 14, "brimlock-agent", windowsModule, "agent-update.exe")});
    ASSERT_NO_FATAL_FAILURE(installAndStartFast());

    ASSERT_TRUE(waitUntil([&] { return !updateReports().empty(); }, std::chrono::seconds(240))) << diagnostics();
    const Json::Value report = updateReports().front();
    EXPECT_EQ(0, para(report)["status"].asInt()) << diagnostics();
    EXPECT_EQ("install succ.", para(report)["msg"].asString());
    EXPECT_TRUE(readFile(instance() / "pvBrimlock.exe") == readFile(program)) << "the new version is not in place";
    EXPECT_TRUE(fs::exists(instance() / "pvBrimlock.exe.old"));
    // The module folder is where the server's path put it.
    EXPECT_TRUE(fs::exists(fs::path(modulePath("brimlock-agent")) / "admin" / "trystart.bat"));
    EXPECT_TRUE(containsInOrder(agentLog(), {"update installer: .\\pvBrimlock.exe swapped in, the service is restarted.",
                                             "committed by version"}))
        << diagnostics();
    EXPECT_NE(std::string::npos, query().find("RUNNING")) << query();
    // A server that keeps asking gets the recorded outcome again, never a new attempt.
    for (const Json::Value& again : updateReports()) EXPECT_EQ(0, para(again)["status"].asInt());

    removeService();
}

// The operator's package on the real clock, whose installer cannot write the new
// program beside the old one (a folder stands in the way): it reads the package,
// fails with 3, and the watcher rolls back at once.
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
