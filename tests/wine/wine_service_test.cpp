// The real pvBrimlock.exe as a service of Wine's service control manager: install,
// start, stop and uninstall, checked from the service manager's answers, the
// registry and the development server's records. The service runs on the real
// clock: its loop polls the server as soon as it starts.

#include <signal.h>

#include <cstdlib>
#include <string>

#include "support/proc_file.h"
#include "wine/wine_fixture.h"

namespace fs = std::filesystem;

namespace {

class WineServiceTest : public WineAgentTest {
protected:
    // The service's base.conf: the development server, as startAgent writes it.
    void configure() {
        const std::string address = serverAddress();
        writeFile(instance() / "etc" / "base.conf", "[All]\nchecktime=5\ninterval=60\ntimeout=20\nurl=http://" +
                                                        address + "/\nmetadataHost=" + address +
                                                        "\npassword=" + kPassword + "\n");
    }
    void TearDown() override {
        if (!IsSkipped()) removeAgentService();
        WineAgentTest::TearDown();
    }
    std::string query(const std::string& service = "BrimlockSvc") const { return serviceQuery(service); }
    std::string registry() const {
        return runWine("reg query 'HKLM\\System\\CurrentControlSet\\Services\\BrimlockSvc'").out;
    }
};

TEST_F(WineServiceTest, InstallStartStopUninstall) {
    configure();
    ASSERT_NO_FATAL_FAILURE(keepSessionAlive());
    std::string errors;
    EXPECT_EQ(0, runAgentCommand("install", &errors).status);
    EXPECT_NE(std::string::npos, errors.find("service [BrimlockSvc] installed successfully\r\n")) << errors;
    EXPECT_NE(std::string::npos, errors.find("setServiceRecovery successfully\r\n")) << errors;
    const std::string entry = registry();
    EXPECT_NE(std::string::npos, entry.find("\"" + windowsPath(instance() / "pvBrimlock.exe") + "\"")) << entry;
    EXPECT_NE(std::string::npos, entry.find("Orvane Brimlock Manager")) << entry;
    EXPECT_NE(std::string::npos, entry.find("Provides Brimlock Service")) << entry;
    EXPECT_NE(std::string::npos, entry.find("0x2")) << "automatic start\n" << entry;
    EXPECT_NE(std::string::npos, query().find("STOPPED")) << query();

    EXPECT_EQ(0, runAgentCommand("install", &errors).status);
    EXPECT_NE(std::string::npos, errors.find("ERROR: service [BrimlockSvc] already exists\r\n")) << errors;

    EXPECT_EQ(0, runAgentCommand("start", &errors).status);
    EXPECT_NE(std::string::npos, errors.find("service [BrimlockSvc] started successfully\r\n")) << errors;
    ASSERT_TRUE(waitForRequests("CheckModules", 1)) << diagnostics();
    EXPECT_NE(std::string::npos, query().find("RUNNING")) << query();
    const auto startUp = requests("SendLogs");
    ASSERT_FALSE(startUp.empty());
    EXPECT_EQ("blagent starting.", para(startUp[0])["msg"].asString());

    // The command's own line is not checked: under Wine the answer to the stop control
    // is lost now and then ("ERROR: cannot stop service [BrimlockSvc],
    // GetLastError()= 109", a broken pipe) when the service's process ends right
    // after its handler. What the service manager keeps is the state.
    EXPECT_EQ(0, runAgentCommand("stop", &errors).status);
    EXPECT_NE(std::string::npos, errors.find("[BrimlockSvc]")) << errors;
    EXPECT_TRUE(waitUntil([&] { return query().find("STOPPED") != std::string::npos; }, std::chrono::seconds(20)))
        << query();
    const size_t polls = requests("CheckModules").size();

    EXPECT_EQ(0, runAgentCommand("uninstall", &errors).status);
    EXPECT_NE(std::string::npos, errors.find("service [BrimlockSvc] uninstalled successfully\r\n")) << errors;
    EXPECT_EQ(std::string::npos, query().find("BrimlockSvc")) << query();
    EXPECT_EQ(std::string::npos, registry().find("pvBrimlock")) << registry();
    EXPECT_EQ(polls, requests("CheckModules").size()) << "a stopped service polls no more";
}

// Wine's dispatcher connects to the control pipe of the service the manager started
// last, whoever calls it. A service whose program never connects keeps its pipe open
// while the manager waits; an agent started by hand meanwhile must still be a console
// program: had it connected, it would run as that service and end without a word
// when the session's last ordinary process ends.
TEST_F(WineServiceTest, AConsoleStartTakesOverNoServiceThatIsStarting) {
    const std::string control = "'HKLM\\System\\CurrentControlSet\\Control'";
    const std::string service = "BrimlockNeverConnects";
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        runWine("sc delete " + service);
        runWine("reg delete " + control + " /v ServicesPipeTimeout /f");
    }};
    // The manager waits two minutes for the program (ten seconds by default), read
    // when the next session starts.
    ASSERT_EQ(0, runWine("reg add " + control + " /v ServicesPipeTimeout /t REG_SZ /d 120000 /f").status);
    endWine();
    ASSERT_TRUE(waitForServiceManager());
    // The test installer's "hang" sleeps for ever, never calling the dispatcher.
    const fs::path program = root() / "never" / "bin" / "helper.exe";
    fs::create_directories(program.parent_path());
    fs::copy_file(std::getenv("BRIMLOCK_WINE_INSTALLER"), program);
    ASSERT_EQ(
        0, runWine("sc create " + service + " binpath= " + shellQuote("\"" + windowsPath(program) + "\" hang")).status);
    ChildProcess start;
    ChildProcess::Options options;
    options.argv = {"/usr/lib/wine/wine64", "sc", "start", service};
    options.environment = {"WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
    options.workingDirectory = root();
    options.outputFile = root() / "sc-start-out.txt";
    options.errorFile = root() / "sc-start-err.txt";
    ASSERT_TRUE(start.start(options)) << start.error();
    ASSERT_TRUE(waitUntil([&] { return !readFile(root() / "never" / "hung.log").empty(); }))
        << "the service's program never ran\n"
        << query(service);
    ASSERT_NE(std::string::npos, query(service).find("START_PENDING")) << query(service);

    ASSERT_NO_FATAL_FAILURE(startAgent());
    ASSERT_TRUE(waitForRequests("CheckModules", 1)) << diagnostics();
    EXPECT_NE(std::string::npos,
              readFile(root() / "agent-err.txt")
                  .find("!!!Attention!!!Brimlock agent started as a console application!!!Attention!!!\r\n"))
        << diagnostics();
    // Still waiting for its own program: the agent did not answer in its place.
    EXPECT_NE(std::string::npos, query(service).find("START_PENDING")) << query(service);

    // The agent is now the session's last ordinary process, and lives on.
    start.stop();
    for (int pid : prefixProcesses("helper.exe hang")) ::kill(pid, SIGKILL);
    EXPECT_TRUE(
        waitUntil([&] { return query(service).find("STOPPED") != std::string::npos; }, std::chrono::seconds(20)))
        << query(service);
    // Two more polls: a whole interval (two real seconds) after the session's end
    // would have taken it along.
    const size_t polls = requests("CheckModules").size();
    EXPECT_TRUE(waitForRequests("CheckModules", polls + 2)) << "the agent ended with the session\n" << diagnostics();
    const char state = readProcessStat(agentPid()).state;
    EXPECT_TRUE(state != '?' && state != 'Z') << "the agent ended with the session\n" << diagnostics();
}

}  // namespace
