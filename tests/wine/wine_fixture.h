#pragma once
// The end-to-end runs of the real Windows agent, pvBrimlock.exe, under Wine: the
// fixture of the Linux runs (instance folder, development server, records, the
// password check) with the agent started through wine64 in the prefix that
// scripts/windows-tests.sh made. Every Wine process of a test (the agent, the Wine
// server that times its waits, cmd running the module scripts, the installers) runs
// under libfaketime at kWineSpeed, sharing one start time, so the five-minute start
// supervision takes seconds and no production constant changes.
//
// The program reads from its environment:
//   BRIMLOCK_WINE_AGENT      pvBrimlock.exe (the tests skip without it)
//   BRIMLOCK_WINE_INSTALLER  brimlock_test_installer.exe
//   WINEPREFIX               a prefix made with wineboot

#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/run_command.h"

// Agent seconds per real second under Wine. Wine's own start (its service manager
// and drivers) waits with timeouts of tens of seconds on the faked clock; at this
// speed they are still more than a real second.
constexpr int kWineSpeed = 30;

// The Windows form of a Linux path, on Wine's drive Z:.
std::string windowsPath(const std::filesystem::path& path);

// What the test installer does (tests/wine/installer).
struct InstallerOptions {
    int exitStatus = 0;
    std::string version = "1";
    bool hang = false;  // sleeps for ever before it lays anything out
};

class WineAgentTest : public AgentE2eTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path agentSource() const override;
    std::string agentFileName() const override { return "pvBrimlock.exe"; }
    std::vector<std::string> agentCommand() const override;
    std::vector<std::string> agentEnvironment() const override;
    void stopModules() override;

    // The Windows install path of a module below the test's folder.
    std::string windowsModulePath(const std::string& name) const { return windowsPath(modulePath(name)); }
    // Writes a whole file, as it is.
    static void writeFile(const std::filesystem::path& path, const std::string& bytes);
    // Serves the test installer as the package of that name.
    void writeInstallerPackage(const std::string& name, const InstallerOptions& options) const;

    // Runs pvBrimlock.exe with the words and waits for it (real time, no faked
    // clock): its exit status and standard output, standard error in errorText.
    // The service commands (install, uninstall, start, stop) wait for the service
    // manager first.
    CommandRun runAgentCommand(const std::string& words, std::string* errorText = nullptr) const;
    // Runs a Wine program (sc, reg, cmd) and waits for it.
    CommandRun runWine(const std::string& commandLine) const;

    // Waits (a minute at most) until the prefix's service manager answers. A Wine
    // session starts its service manager beside its first process, which may ask
    // before it listens (error 1722), and a session whose last ordinary process
    // has ended stops it: every service command and query comes after this.
    bool waitForServiceManager() const;
    // What `sc query` says of the service once the service manager answers; empty
    // when there is no such service.
    std::string serviceQuery(const std::string& service = "BrimlockSvc") const;
    // The query once the service is in no pending state (a minute at most).
    std::string settledServiceQuery(const std::string& service = "BrimlockSvc") const;
    // Stops and deletes BrimlockSvc when a test left it, so that no later test finds
    // it; fails the test when it stays.
    void removeAgentService() const;
    // Keeps the Wine session up until the test ends: an ordinary Wine process that
    // waits for ever. Wine ends a session (its service manager and every service
    // with it) a few seconds after its last ordinary process; a service under test
    // that has not started one of its own yet (the agent before its update's
    // watcher) would go with it, where Windows keeps services running.
    // With a speed above 1 the session starts afresh on a clock that many times
    // faster: the keeper is its first program, whose clock the Wine server, the
    // service manager and the services it starts (the agent, and what the agent
    // starts) take; a program the test starts itself keeps its own clock.
    void keepSessionAlive(int speed = 1);

    // Ends every Wine process of the prefix and waits for the Wine server to exit.
    static void endWine();
    // The Linux process ids of this prefix's processes (WINEPREFIX in their
    // environment names it) whose command line holds the text; Wine shows a Windows
    // program's command line there. Another suite's Wine has another prefix.
    static std::vector<int> prefixProcesses(const std::string& commandPart = "");

private:
    ChildProcess sessionKeeper_;
};
