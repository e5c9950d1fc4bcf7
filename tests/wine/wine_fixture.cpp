#include "wine/wine_fixture.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <utility>

#include "support/proc_file.h"

namespace fs = std::filesystem;

namespace {

const char* const kWine = "/usr/lib/wine/wine64";
const char* const kWineServer = "/usr/lib/wine/wineserver";

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

// No debug output, and neither Mono nor Gecko (Wine would offer to download them).
const char* const kWineQuiet = "WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='";

}  // namespace

std::string windowsPath(const fs::path& path) {
    std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

void WineAgentTest::endWine() {
    runCommand(std::string(kWineServer) + " -k >/dev/null 2>&1; " + kWineServer + " -w >/dev/null 2>&1");
}

std::vector<int> WineAgentTest::prefixProcesses(const std::string& commandPart) {
    const std::string prefix = std::string("WINEPREFIX=") + environmentValue("WINEPREFIX");
    std::vector<int> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == getpid()) continue;
        const std::string directory = std::string("/proc/") + entry->d_name;
        // Each variable ends with a NUL: the whole entry is matched, not the start of
        // a longer path.
        const std::string environment = '\0' + readProcFile(directory + "/environ");
        if (environment.find('\0' + prefix + '\0') == std::string::npos) continue;
        std::string commandLine = readProcFile(directory + "/cmdline");
        for (char& c : commandLine) {
            if (c == '\0') c = ' ';
        }
        if (commandLine.find(commandPart) != std::string::npos) found.push_back(static_cast<int>(pid));
    }
    closedir(proc);
    return found;
}

void WineAgentTest::SetUp() {
    if (environmentValue("BRIMLOCK_WINE_AGENT").empty() || environmentValue("WINEPREFIX").empty()) {
        GTEST_SKIP() << "needs BRIMLOCK_WINE_AGENT and WINEPREFIX (scripts/windows-tests.sh sets them)";
    }
    // The agent starts the Wine server, so that the server's clock is the faked one.
    endWine();
    AgentE2eTest::SetUp();
}

void WineAgentTest::TearDown() {
    if (environmentValue("BRIMLOCK_WINE_AGENT").empty() || environmentValue("WINEPREFIX").empty()) return;
    // What Wine ran when the test failed, before it is ended.
    if (HasFailure()) {
        std::string pids;
        for (int pid : prefixProcesses()) pids += (pids.empty() ? "" : ",") + std::to_string(pid);
        const std::string list = "ps -o pid,ppid,pgid,stat,etime,wchan:24,args -p " + pids;
        std::cerr << "--- Wine processes of the prefix\n" << (pids.empty() ? "none\n" : runCommand(list).out);
    }
    AgentE2eTest::TearDown();
    endWine();
}

fs::path WineAgentTest::agentSource() const { return environmentValue("BRIMLOCK_WINE_AGENT"); }

std::vector<std::string> WineAgentTest::agentCommand() const {
    return {kWine, (instance() / agentFileName()).string()};
}

std::vector<std::string> WineAgentTest::agentEnvironment() const {
    // FAKETIME_DONT_RESET: the processes that Wine starts keep the first one's start
    // time, so that the agent, the Wine server and the scripts agree on the time.
    std::vector<std::string> environment = fakedClock(kWineSpeed);
    for (const char* entry : {"FAKETIME_DONT_RESET=1", "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="}) {
        environment.push_back(entry);
    }
    return environment;
}

// The modules' programs run inside the prefix; ending Wine ends them.
void WineAgentTest::stopModules() { endWine(); }

void WineAgentTest::writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void WineAgentTest::writeInstallerPackage(const std::string& name, const InstallerOptions& options) const {
    std::string bytes = readFile(environmentValue("BRIMLOCK_WINE_INSTALLER"));
    ASSERT_FALSE(bytes.empty()) << "BRIMLOCK_WINE_INSTALLER names no installer";
    bytes += "\r\n@@target=@BRIMLOCK_INSTALL_PATH@\r\n@@exit=" + std::to_string(options.exitStatus) +
             "\r\n@@version=" + options.version + "\r\n";
    if (options.hang) bytes += "@@hang=1\r\n";
    writePackage(name, bytes);
}

CommandRun WineAgentTest::runAgentCommand(const std::string& words, std::string* errorText) const {
    const std::string command = words.substr(0, words.find(' '));
    if (command == "install" || command == "uninstall" || command == "start" || command == "stop") {
        EXPECT_TRUE(waitForServiceManager()) << "the prefix's service manager does not answer";
    }
    const fs::path errors = root() / "command-err.txt";
    CommandRun run = runCommand("cd " + shellQuote(root().string()) + " && " + kWineQuiet + " timeout 120 " + kWine +
                                " " + shellQuote((instance() / agentFileName()).string()) + " " + words + " 2>" +
                                shellQuote(errors.string()));
    if (errorText != nullptr) *errorText = readFile(errors);
    return run;
}

CommandRun WineAgentTest::runWine(const std::string& commandLine) const {
    return runCommand(std::string(kWineQuiet) + " timeout 120 " + kWine + " " + commandLine + " 2>/dev/null");
}

bool WineAgentTest::waitForServiceManager() const {
    // RpcSs is a service of every prefix: its query succeeds once the manager answers.
    return waitUntil([&] { return runWine("sc query RpcSs").status == 0; }, std::chrono::seconds(60));
}

std::string WineAgentTest::serviceQuery(const std::string& service) const {
    std::string answer = runWine("sc query " + service).out;
    // sc prints nothing both for a missing service and when it found no manager.
    if (!answer.empty() || !waitForServiceManager()) return answer;
    return runWine("sc query " + service).out;
}

std::string WineAgentTest::settledServiceQuery(const std::string& service) const {
    std::string answer;
    waitUntil(
        [&] {
            answer = serviceQuery(service);
            return answer.find("_PENDING") == std::string::npos;
        },
        std::chrono::seconds(60));
    return answer;
}

void WineAgentTest::removeAgentService() const {
    if (serviceQuery().find("BrimlockSvc") == std::string::npos) return;
    runWine("sc stop BrimlockSvc");
    waitUntil([&] { return serviceQuery().find("RUNNING") == std::string::npos; }, std::chrono::seconds(20));
    runWine("sc delete BrimlockSvc");
    EXPECT_TRUE(
        waitUntil([&] { return serviceQuery().find("BrimlockSvc") == std::string::npos; }, std::chrono::seconds(20)))
        << "BrimlockSvc stays after the test:\n"
        << serviceQuery();
}

void WineAgentTest::keepSessionAlive(int speed) {
    if (sessionKeeper_.pid() > 0) {
        // The session a keeper keeps ends, so that the next one takes the new clock.
        sessionKeeper_.stop();
        endWine();
    }
    // The test installer's "hang" writes its folder's hung.log and sleeps for ever.
    const fs::path program = root() / "session" / "bin" / "keeper.exe";
    fs::create_directories(program.parent_path());
    fs::copy_file(environmentValue("BRIMLOCK_WINE_INSTALLER"), program, fs::copy_options::overwrite_existing);
    fs::remove(root() / "session" / "hung.log");
    ChildProcess::Options options;
    options.argv = {kWine, program.string(), "hang"};
    options.environment = {"WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
    if (speed > 1) {
        for (std::string& entry : fakedClock(speed)) options.environment.push_back(std::move(entry));
        options.environment.push_back("FAKETIME_DONT_RESET=1");
    }
    options.workingDirectory = root();
    options.outputFile = root() / "session" / "out.txt";
    options.errorFile = root() / "session" / "err.txt";
    ASSERT_TRUE(sessionKeeper_.start(options)) << sessionKeeper_.error();
    ASSERT_TRUE(waitUntil([&] { return !readFile(root() / "session" / "hung.log").empty(); }))
        << "the session's keeper did not start";
}
