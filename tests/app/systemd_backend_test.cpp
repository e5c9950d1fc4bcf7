// The systemd backend for real: units written into a temporary unit directory,
// systemctl replaced by a stand-in script first on PATH that records its calls,
// notifications received on a datagram socket that the test binds, and the agent
// binary run as a notify service. Nothing here reaches the machine's own systemd.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/service_commands.h"
#include "app/service_runtime.h"
#include "platform/posix/systemd_notify.h"
#include "platform/posix/systemd_unit.h"
#include "platform/system_info.h"
#include "support/loopback_server.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using platform::posix::UnitFile;

namespace {

using Strings = std::vector<std::string>;

// The receiving end of the notification protocol, as systemd has it.
class NotifyListener {
public:
    explicit NotifyListener(const std::string& address) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        address.copy(name.sun_path, sizeof name.sun_path - 1);
        if (address[0] == '@') name.sun_path[0] = '\0';
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&name), length) == 0;
    }
    ~NotifyListener() { close(fd_); }

    bool bound() const { return bound_; }

    // The next datagram, or nothing within the time.
    std::optional<std::string> receive(int timeoutMs) {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) != 1) return std::nullopt;
        char buffer[4096];
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<size_t>(n));
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

std::string uniqueAbstractName() {
    std::random_device seed;
    return "@brimlock-test-" + std::to_string(seed()) + std::to_string(seed());
}

// Waits (bounded) until a file exists and returns its content.
std::optional<std::string> waitForFile(const fs::path& path, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(path)) return readFile(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

Strings lines(const std::string& text) {
    Strings out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

TEST(SystemdUnitTest, ExecStartQuotesThePathAndEscapesWhatSystemdWouldExpand) {
    struct Case {
        const char* binaryPath;
        std::optional<std::string> execStart;
    };
    const Case cases[] = {
        {"\"/opt/brimlock/pvBrimlock\"", "\"/opt/brimlock/pvBrimlock\""},
        {"/opt/brimlock/pvBrimlock", "\"/opt/brimlock/pvBrimlock\""},
        {"\"/opt/my agent/pvBrimlock\"", "\"/opt/my agent/pvBrimlock\""},
        {"\"/opt/100%/$HOME/a\\b\"", "\"/opt/100%%/$$HOME/a\\\\b\""},
        {"\"relative/pvBrimlock\"", std::nullopt},
        {"\"\"", std::nullopt},
        {"\"/opt/a\"b\"", std::nullopt},
        {"\"/opt/a\nExecStartPre=/bin/evil\"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.binaryPath);
        EXPECT_EQ(platform::posix::execStartValue(c.binaryPath), c.execStart);
    }
    EXPECT_EQ(platform::posix::unitText("100% sure"), "100%% sure");
    EXPECT_EQ(platform::posix::unitText("two\nlines"), std::nullopt);
    EXPECT_EQ(platform::posix::unitDescription("Name", "What it does"), "Name: What it does");
    EXPECT_EQ(platform::posix::unitDescription("Name", ""), "Name");
    EXPECT_EQ(platform::posix::unitDescription("", "What it does"), "What it does");
    EXPECT_EQ(platform::posix::restartSecValue(60000), "60");
    EXPECT_EQ(platform::posix::restartSecValue(1500), "1500ms");
}

TEST(SystemdUnitTest, SetReplacesOrAddsKeysWithinTheirSectionAndKeepsOtherLines) {
    UnitFile unit("[Unit]\nDescription=old\n# kept\n\n[Service]\nType=notify\n");
    unit.set("Unit", "Description", "new");
    unit.set("Unit", "StartLimitIntervalSec", "0");
    unit.set("Service", "Restart", "on-failure");
    unit.set("Install", "WantedBy", "multi-user.target");
    EXPECT_EQ(unit.text(),
              "[Unit]\nDescription=new\n# kept\nStartLimitIntervalSec=0\n\n"
              "[Service]\nType=notify\nRestart=on-failure\n\n"
              "[Install]\nWantedBy=multi-user.target\n");
    EXPECT_EQ(unit.value("Service", "Restart"), "on-failure");
    unit.remove("Service", "Restart");
    EXPECT_EQ(unit.value("Service", "Restart"), std::nullopt);
    EXPECT_EQ(unit.value("Unit", "Type"), std::nullopt);
}

TEST(SystemdNotifyTest, MessagesArriveOnPathAndAbstractSockets) {
    TempDir dir;
    for (const std::string& address : {(dir.path() / "notify").string(), uniqueAbstractName()}) {
        SCOPED_TRACE(address);
        NotifyListener listener(address);
        ASSERT_TRUE(listener.bound());
        EXPECT_EQ(platform::posix::sendNotification(address, "READY=1"), 0);
        EXPECT_EQ(platform::posix::sendNotification(address, "STOPPING=1"), 0);
        EXPECT_EQ(listener.receive(5000), "READY=1");
        EXPECT_EQ(listener.receive(5000), "STOPPING=1");
    }
    EXPECT_EQ(platform::posix::sendNotification("relative/socket", "READY=1"), EINVAL);
    EXPECT_EQ(platform::posix::sendNotification((dir.path() / "nobody").string(), "READY=1"), ENOENT);
}

// Left running by the test below after the dispatcher has returned, as the agent's
// thread is in service mode; static, since the thread outlives the test's frame.
std::atomic<bool> agentEntered{false};
std::atomic<bool> agentReleased{false};
pthread_t dispatcherThread;

TEST(SystemdDispatcherTest, SigtermStopsTheServiceWhileTheAgentThreadIsStillBusy) {
    const std::string socket = uniqueAbstractName();
    NotifyListener listener(socket);
    ASSERT_TRUE(listener.bound());
    setenv("NOTIFY_SOCKET", socket.c_str(), 1);
    dispatcherThread = pthread_self();
    setAgentRunFunction([] {
        agentEntered = true;
        // The stop a service gets, sent to the dispatcher's thread on purpose.
        pthread_kill(dispatcherThread, SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
        while (!agentReleased) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });

    // A dispatcher that never returns fails the test process instead of hanging it.
    std::atomic<bool> returned{false};
    std::thread watchdog([&returned] {
        for (int i = 0; i < 2000 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!returned) {
            std::fputs("the dispatcher did not return after SIGTERM\n", stderr);
            std::_Exit(1);
        }
    });
    testing::internal::CaptureStderr();
    runServiceDispatcher();
    returned = true;
    watchdog.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(agentEntered);
    agentReleased = true;
    EXPECT_EQ(listener.receive(5000), "READY=1");
    EXPECT_EQ(listener.receive(5000), "STOPPING=1");
    EXPECT_EQ(listener.receive(0), std::nullopt);

    setAgentRunFunction(nullptr);
    unsetenv("NOTIFY_SOCKET");
}

// A unit directory and a systemctl stand-in for one test. The stand-in appends
// its arguments to a log, keeps the unit's state in a file ("active" while
// started), and fails a verb with the code written in the file fail-<verb>.
class SystemdBackendTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(unitDir());
        fs::path script =
            root.write("bin/systemctl",
                       "#!/bin/sh\n"
                       "state=" +
                           shellQuote(root.str()) +
                           "\n"
                           "echo \"$*\" >> \"$state/systemctl.log\"\n"
                           "verb=\n"
                           "for a in \"$@\"; do case \"$a\" in -*) ;; *) verb=$a; break;; esac; done\n"
                           "if [ -e \"$state/fail-$verb\" ]; then exit \"$(cat \"$state/fail-$verb\")\"; fi\n"
                           "case \"$verb\" in\n"
                           "  is-active) if [ -e \"$state/active\" ]; then echo active; exit 0; fi\n"
                           "             echo inactive; exit 3;;\n"
                           "  start) touch \"$state/active\";;\n"
                           "  stop) rm -f \"$state/active\";;\n"
                           "esac\n");
        fs::permissions(script, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        oldPath = path != nullptr ? path : "";
        setenv("PATH", ((root.path() / "bin").string() + ":" + oldPath).c_str(), 1);
        setenv("BRIMLOCK_UNIT_DIR", unitDir().c_str(), 1);
        ASSERT_EQ(runCommand("command -v systemctl").out, script.string() + "\n");
    }

    void TearDown() override {
        setenv("PATH", oldPath.c_str(), 1);
        unsetenv("BRIMLOCK_UNIT_DIR");
    }

    std::string unitDir() const { return (root.path() / "units").string(); }
    fs::path unitPath() const { return root.path() / "units" / "BrimlockSvc.service"; }
    Strings systemctlCalls() const { return lines(readFile(root.path() / "systemctl.log")); }
    void clearCalls() const { fs::remove(root.path() / "systemctl.log"); }
    void failVerb(const std::string& verb, int code) const { root.write("fail-" + verb, std::to_string(code)); }
    void setActive(bool active) const {
        if (active) {
            root.write("active", "");
        } else {
            fs::remove(root.path() / "active");
        }
    }

    static std::string stderrOf(void (*command)()) {
        testing::internal::CaptureStderr();
        command();
        return testing::internal::GetCapturedStderr();
    }

    TempDir root;
    std::string oldPath;
};

TEST_F(SystemdBackendTest, InstallWritesANotifyUnitStartedAtBootThatRestartsOnFailure) {
    EXPECT_EQ(stderrOf(installService),
              "service [BrimlockSvc] installed successfully\n"
              "setServiceRecovery successfully\n");
    EXPECT_EQ(readFile(unitPath()),
              "[Unit]\n"
              "Description=Orvane Brimlock Manager: Provides Brimlock Service\n"
              "X-DisplayName=Orvane Brimlock Manager\n"
              "StartLimitIntervalSec=0\n"
              "\n"
              "[Service]\n"
              "Type=notify\n"
              "ExecStart=\"" +
                  platform::executablePath() +
                  "\"\n"
                  "User=root\n"
                  "KillMode=process\n"
                  "Restart=on-failure\n"
                  "RestartSec=60\n"
                  "\n"
                  "[Install]\n"
                  "WantedBy=multi-user.target\n");
    EXPECT_EQ(systemctlCalls(),
              (Strings{"daemon-reload", "--quiet enable BrimlockSvc.service", "daemon-reload", "daemon-reload"}));
    EXPECT_FALSE(fs::exists(unitPath().string() + ".tmp"));
}

TEST_F(SystemdBackendTest, InstalledUnitPassesSystemdVerification) {
    if (runCommand("command -v systemd-analyze >/dev/null").status != 0) {
        GTEST_SKIP() << "systemd-analyze is not installed";
    }
    stderrOf(installService);
    CommandRun verify = runCommand("systemd-analyze verify " + shellQuote(unitPath().string()) + " 2>&1");
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_EQ(verify.out, "");
}

TEST_F(SystemdBackendTest, InstallOverAnExistingUnitChangesNothing) {
    root.write("units/BrimlockSvc.service", "[Service]\nExecStart=/usr/bin/true\n");
    EXPECT_EQ(stderrOf(installService), "ERROR: service [BrimlockSvc] already exists\n");
    EXPECT_EQ(readFile(unitPath()), "[Service]\nExecStart=/usr/bin/true\n");
    EXPECT_EQ(systemctlCalls(), Strings{});
}

TEST_F(SystemdBackendTest, AUnitThatCannotBeEnabledIsRemovedAgain) {
    failVerb("enable", 1);
    EXPECT_EQ(stderrOf(installService), "ERROR: cannot create service [BrimlockSvc], GetLastError()= 1\n");
    EXPECT_FALSE(fs::exists(unitPath()));
    EXPECT_EQ(systemctlCalls(), (Strings{"daemon-reload", "--quiet enable BrimlockSvc.service", "daemon-reload"}));
}

TEST_F(SystemdBackendTest, StartAndStopFollowTheUnitsState) {
    stderrOf(installService);
    struct Step {
        void (*command)();
        const char* line;
        Strings calls;
    };
    const Step steps[] = {
        {startService,
         "service [BrimlockSvc] started successfully\n",
         {"is-active BrimlockSvc.service", "start BrimlockSvc.service"}},
        {startService,
         "ERROR: cannot start service [BrimlockSvc], GetLastError()= 1056\n",
         {"is-active BrimlockSvc.service"}},
        {stopService,
         "service [BrimlockSvc] stopped successfully\n",
         {"is-active BrimlockSvc.service", "--no-block stop BrimlockSvc.service"}},
        {stopService,
         "ERROR: cannot stop service [BrimlockSvc], GetLastError()= 1062\n",
         {"is-active BrimlockSvc.service"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        clearCalls();
        EXPECT_EQ(stderrOf(step.command), step.line);
        EXPECT_EQ(systemctlCalls(), step.calls);
    }

    failVerb("start", 1);
    EXPECT_EQ(stderrOf(startService), "ERROR: cannot start service [BrimlockSvc], GetLastError()= 1\n");
}

TEST_F(SystemdBackendTest, UninstallStopsTheServiceThenDisablesAndRemovesItsUnit) {
    stderrOf(installService);
    setActive(true);
    clearCalls();
    EXPECT_EQ(stderrOf(uninstallService), "service [BrimlockSvc] uninstalled successfully\n");
    EXPECT_EQ(systemctlCalls(), (Strings{"is-active BrimlockSvc.service", "--no-block stop BrimlockSvc.service",
                                         "--quiet disable BrimlockSvc.service", "daemon-reload"}));
    EXPECT_FALSE(fs::exists(unitPath()));

    clearCalls();
    EXPECT_EQ(stderrOf(uninstallService), "ERROR: cannot open service [BrimlockSvc], GetLastError()= 1060\n");
    EXPECT_EQ(systemctlCalls(), Strings{});
}

TEST_F(SystemdBackendTest, AMissingUnitDirectoryMeansNoServiceManager) {
    setenv("BRIMLOCK_UNIT_DIR", (root.path() / "absent").c_str(), 1);
    EXPECT_EQ(stderrOf(startService), "ERROR: cannot connect to Service Manager, GetLastError()= 2\n");
}

// The agent binary itself, in a folder of its own with a configuration that
// points only at a loopback server.
class AgentBinaryServiceTest : public SystemdBackendTest {
protected:
    fs::path copyAgent(const fs::path& directory, const std::string& moreSettings = "") {
        fs::create_directories(directory / "etc");
        fs::create_directories(directory / "logs");
        fs::copy_file(BRIMLOCK_AGENT_PATH, directory / "pvBrimlock");
        std::ofstream(directory / "etc" / "base.conf")
            << "[All]\nurl=" << server.url("/") << "\nmetadataHost=" << server.hostAndPort() << "\ntimeout=5\n"
            << moreSettings;
        return directory / "pvBrimlock";
    }

    // Starts the agent as a notify service with these extra settings, waits for
    // READY=1, stops it with SIGTERM and expects STOPPING=1 and exit status 0.
    void runsAsServiceAndStops(const std::string& moreSettings);

    LoopbackServer server;
};

TEST_F(AgentBinaryServiceTest, CommandWordsReachTheServiceCommandsAndExitWithZero) {
    fs::path agent = copyAgent(root.path() / "agent");
    struct Step {
        const char* word;
        const char* line;
    };
    const Step steps[] = {
        {"install", "service [BrimlockSvc] installed successfully\nsetServiceRecovery successfully\n"},
        {"install", "ERROR: service [BrimlockSvc] already exists\n"},
        {"start", "service [BrimlockSvc] started successfully\n"},
        {"stop", "service [BrimlockSvc] stopped successfully\n"},
        {"uninstall", "service [BrimlockSvc] uninstalled successfully\n"},
        {"stop", "ERROR: cannot open service [BrimlockSvc], GetLastError()= 1060\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.word) + ": " + step.line);
        CommandRun run = runCommand(shellQuote(agent.string()) + " " + step.word + " 2>&1");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, step.line);
    }
}

TEST_F(AgentBinaryServiceTest, InstallFromAPathTooLongForTheServiceRecordCreatesNothing) {
    fs::path deep = root.path() / "agent";
    while (deep.string().size() < 270) deep /= std::string(40, 'd');
    fs::path agent = copyAgent(deep);
    CommandRun run = runCommand(shellQuote(agent.string()) + " install 2>&1");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "ERROR: cannot create service [BrimlockSvc], GetLastError()= 206\n");
    EXPECT_FALSE(fs::exists(unitPath()));
    EXPECT_EQ(systemctlCalls(), Strings{});
}

TEST_F(AgentBinaryServiceTest, StartedBySystemdItReportsReadyAndEndsWithZeroOnSigterm) {
    server.answer("GET", "/latest/meta-data/uuid", "0f1e2d3c-test-uuid", 200, "text/plain");
    // Without and with a start splay of a day: the stop ends the agent at once also
    // while it waits for its first contact.
    for (const std::string& splay : {std::string(), std::string("startSplay=86400\n")}) {
        SCOPED_TRACE(splay);
        runsAsServiceAndStops(splay);
    }
}

void AgentBinaryServiceTest::runsAsServiceAndStops(const std::string& moreSettings) {
    const fs::path home = root.path() / (moreSettings.empty() ? "plain" : "splay");
    server.clearRequests();
    fs::path agent = copyAgent(home / "agent", moreSettings);
    const fs::path run = home / "run";
    fs::create_directories(run);
    const std::string socket = uniqueAbstractName();
    NotifyListener listener(socket);
    ASSERT_TRUE(listener.bound());

    // The shell reports the agent's pid and, once it has ended, its exit status; each
    // file appears whole (renamed into place), as the test reads it once it exists.
    const std::string in = shellQuote(run.string());
    runCommand(
        "cd " + in + " && ( NOTIFY_SOCKET=" + shellQuote(socket) + " " + shellQuote(agent.string()) +
        " >out 2>err & echo $! >pid.tmp; mv pid.tmp pid; wait $!; echo $? >rc.tmp; mv rc.tmp rc ) </dev/null >/dev/null 2>&1 &");
    std::optional<std::string> pid = waitForFile(run / "pid", std::chrono::seconds(10));
    ASSERT_TRUE(pid.has_value());
    while (!pid->empty() && pid->back() == '\n') pid->pop_back();

    std::optional<std::string> ready = listener.receive(10000);
    EXPECT_EQ(ready, "READY=1");
    const fs::path log = home / "agent" / "logs" / "brimlock.log";
    if (!moreSettings.empty()) {
        // Stopped in the middle of the wait: nothing has reached the server.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (readFile(log).find("start splay: ") == std::string::npos && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_NE(readFile(log).find("start splay: first contact with the control server in "), std::string::npos);
    }
    const size_t requestsBeforeStop = server.requests().size();
    runCommand("kill -TERM " + *pid);
    EXPECT_EQ(listener.receive(10000), "STOPPING=1");
    std::optional<std::string> status = waitForFile(run / "rc", std::chrono::seconds(10));
    if (!status) runCommand("kill -KILL " + *pid);
    EXPECT_EQ(status, "0\n") << readFile(run / "err");
    EXPECT_EQ(readFile(run / "err").find("Attention"), std::string::npos);
    if (!moreSettings.empty()) {
        // The log opens with the settings file and the settings in effect.
        const std::string logText = readFile(log);
        EXPECT_EQ(logText.find("[INFO] settings file " + (home / "agent" / "etc" / "base.conf").string() + " found\n"),
                  logText.find("[INFO] "))
            << logText;
        EXPECT_NE(logText.find("[INFO] settings: checktime=10 interval=60 timeout=5 url=\"" + server.url("/") + "\""),
                  std::string::npos)
            << logText;
        EXPECT_NE(logText.find(" startSplay=86400 updateDeadline=900 agentUpdates=1\n"), std::string::npos) << logText;
        EXPECT_EQ(requestsBeforeStop, 0u);
        EXPECT_EQ(server.requests().size(), 0u);
    }
}

}  // namespace
