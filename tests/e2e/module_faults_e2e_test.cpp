// The agent binary with modules that misbehave: scripts and installers that never
// end and leave children behind, scripts that flood their output, an installer
// that deletes the agent's own folder. The agent keeps its loop, and what it starts
// does not outlive scriptTimeout.

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/fault_checks.h"

namespace fs = std::filesystem;

namespace {

// A module process that runs until it is killed; its command line names its path,
// so the harness can find it when a test fails.
const char* const kForever = "while :; do sleep 1000; done\n";

// Starts bin/forever in the background, appends its own pid and the child's to
// the file, and waits: a script that never ends and has a child.
std::string hangingScript(const std::string& pidFile) {
    return "here=$(cd \"$(dirname \"$0\")/..\" && pwd)\n"
           "/bin/sh \"$here/bin/forever\" &\n"
           "echo \"$$ $!\" >> \"" +
           pidFile +
           "\"\n"
           "wait\n";
}

// The agent-clock seconds of every log line that contains the text.
std::vector<time_t> timesOf(const std::string& log, const std::string& text) {
    std::vector<time_t> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) == std::string::npos) continue;
        std::tm when{};
        if (!strptime(line.c_str(), "[%Y-%m-%d %H:%M:%S]", &when)) continue;
        out.push_back(mktime(&when));
    }
    return out;
}

}  // namespace

TEST_F(FaultE2eTest, KillsAHungProbeAndAHungInstallerWithTheirChildrenAtTheBound) {
    const std::string hung = modulePath("hung");
    const std::string fine = modulePath("fine");
    const std::string stuck = modulePath("stuck");
    writeModuleFile("hung", "bin/forever", kForever);
    writeModuleFile("hung", "admin/trystart.bat", hangingScript(hung + "/pids"));
    writeModuleFile("fine", "admin/trystart.bat", kRunningProbe);
    writePackage("stuck.sh", R"(#!/bin/sh
P='@BRIMLOCK_INSTALL_PATH@'
mkdir -p "$P/bin"
printf 'while :; do sleep 1000; done\n' > "$P/bin/forever"
/bin/sh "$P/bin/forever" &
echo "$$ $!" >> "$P.pids"
wait
)");
    writeState({stateEntry(1, 603, 3, "stuck", stuck, "stuck.sh"), stateEntry(0, 601, 1, "hung", hung),
                stateEntry(0, 602, 2, "fine", fine)});
    // Half a real second for every script and installer.
    const int bound = 60;
    ASSERT_NO_FATAL_FAILURE(startAgent(AgentOptions{{{"scriptTimeout", std::to_string(bound)}}, {}}));

    ASSERT_TRUE(waitForReports(603, 1)) << diagnostics();
    writeState({stateEntry(0, 601, 1, "hung", hung), stateEntry(0, 602, 2, "fine", fine)});
    const Json::Value install = para(reports(603)[0]);
    EXPECT_EQ(5, install["status"].asInt());
    EXPECT_EQ("execute .\\installer.exe, ret = -1460.", install["msg"].asString());
    // The rollback removed what the installer had made; the package file is gone.
    EXPECT_FALSE(fs::exists(stuck));
    EXPECT_FALSE(fs::exists(instance() / "installer.exe"));

    ASSERT_TRUE(waitForRequests("CheckModules", 2)) << diagnostics();
    const std::string log = agentLog();
    const std::string timedOut = "execute " + hung + "\\admin\\trystart.bat timed out after 60 seconds, killed.";
    EXPECT_TRUE(containsInOrder(log, {"execute .\\installer.exe timed out after 60 seconds, killed.",
                                      "roll back " + stuck + " succ.", timedOut,
                                      "execute " + hung + "\\admin\\trystart.bat, ret = -1460.",
                                      "execute " + fine + "\\admin\\trystart.bat, ret = 1.", timedOut}))
        << diagnostics();
    // At its third failed probe the watchdog reinstalls it; without a package that
    // fails at the download and is reported as -1.
    ASSERT_FALSE(reports(601).empty()) << diagnostics();
    EXPECT_EQ(-1, para(reports(601)[0])["status"].asInt());
    EXPECT_EQ(std::vector<int>({601, 602}), installedOf(para(requests("CheckModules")[1])));

    // Each pass waits for the hung probe's bound, then goes on: the iterations follow
    // one another at least the interval of 60 agent seconds plus the bound apart (a
    // second less for the log's whole seconds), and the loop keeps passing. An upper
    // bound on the gap would measure the machine's load, since the agent's clock
    // runs fast.
    const std::vector<time_t> passes = timesOf(log, "execute " + fine + "\\admin\\trystart.bat");
    ASSERT_GE(passes.size(), 4u);
    for (size_t i = 1; i < passes.size(); ++i) EXPECT_GE(passes[i] - passes[i - 1], 60 + bound - 1);

    // The script and its child die with each killed run: only the probe that may
    // be running now is left.
    const std::vector<int> probes = numbersIn(fs::path(hung) / "pids");
    ASSERT_GE(probes.size(), 6u);
    for (size_t i = 0; i + 2 < probes.size(); ++i) EXPECT_FALSE(processAlive(probes[i])) << "pid " << probes[i];
    const std::vector<int> installer = numbersIn(stuck + ".pids");
    ASSERT_EQ(2u, installer.size());
    for (int pid : installer) EXPECT_FALSE(processAlive(pid)) << "installer pid " << pid;
}

// A hung script whose child has left its process group and session, as a daemon
// does, also one whose starter has ended so that the child lost its parent: the
// child is still a process the agent's run started.
TEST_F(FaultE2eTest, KillsTheDetachedChildOfAHungProbeAtTheBound) {
    const struct {
        const char* name;
        const char* start;  // starts bin/forever; its pid goes to "$here/child"
    } cases[] = {
        {"hung", "setsid /bin/sh \"$here/bin/forever\" &\necho $! > \"$here/child\"\n"},
        {"orphaning", "( setsid /bin/sh -c 'echo $$ > \"$0/child\"; exec /bin/sh \"$0/bin/forever\"' \"$here\" & )\n"},
    };
    std::vector<Json::Value> entries;
    for (const auto& c : cases) {
        writeModuleFile(c.name, "bin/forever", kForever);
        writeModuleFile(c.name, "admin/trystart.bat",
                        std::string("here=$(cd \"$(dirname \"$0\")/..\" && pwd)\n") + c.start +
                            "while [ ! -s \"$here/child\" ]; do sleep 0.01; done\n"
                            "echo \"$$ $(cat \"$here/child\")\" >> \"$here/pids\"\n"
                            "rm \"$here/child\"\n"
                            "while :; do sleep 1000; done\n");
        entries.push_back(stateEntry(0, 621 + static_cast<int>(entries.size()), 1, c.name, modulePath(c.name)));
    }
    writeState(entries);
    ASSERT_NO_FATAL_FAILURE(startAgent(AgentOptions{{{"scriptTimeout", "60"}}, {}}));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string timedOut = "execute " + modulePath(c.name) +
                                     "\\admin\\trystart.bat timed out after 60 seconds, killed.";
        ASSERT_TRUE(waitForLog(timedOut, 2)) << diagnostics();
        const std::vector<int> probes = numbersIn(fs::path(modulePath(c.name)) / "pids");
        ASSERT_GE(probes.size(), 4u);
        for (size_t i = 0; i + 2 < probes.size(); ++i) EXPECT_FALSE(processAlive(probes[i])) << "pid " << probes[i];
    }
}

TEST_F(FaultE2eTest, AProbeThatLeavesAChildRunningAndOneThatFloodsItsOutputDoNotHoldTheLoop) {
    const std::string forker = modulePath("forker");
    const std::string loud = modulePath("loud");
    writeModuleFile("forker", "bin/forever", kForever);
    // Starts its module once and says it runs, as a module's probe does; the child
    // keeps the agent's standard output and error open.
    writeModuleFile("forker", "admin/trystart.bat",
                    "here=$(cd \"$(dirname \"$0\")/..\" && pwd)\n"
                    "[ -f \"$here/pid\" ] || { /bin/sh \"$here/bin/forever\" & echo $! > \"$here/pid\"; }\n"
                    "exit 1\n");
    // Four MiB on each of standard output and error, in lines and in one long line.
    writeModuleFile("loud", "admin/trystart.bat",
                    "head -c 2097152 /dev/zero | tr '\\0' 'o' | fold -w 100\n"
                    "head -c 2097152 /dev/zero | tr '\\0' 'O'\n"
                    "head -c 4194304 /dev/zero | tr '\\0' 'e' >&2\n"
                    "exit 1\n");
    writeState({stateEntry(0, 611, 1, "forker", forker), stateEntry(0, 612, 2, "loud", loud)});
    ASSERT_NO_FATAL_FAILURE(startAgent(AgentOptions{{{"scriptTimeout", "60"}}, {}}));

    ASSERT_TRUE(waitForRequests("CheckModules", 2)) << diagnostics();
    const std::string log = agentLog();
    // Every probe ended by itself, with 1, in each of the five passes before the
    // second poll.
    EXPECT_GE(countOf(log, "execute " + forker + "\\admin\\trystart.bat, ret = 1."), 5u);
    EXPECT_GE(countOf(log, "execute " + loud + "\\admin\\trystart.bat, ret = 1."), 5u);
    EXPECT_EQ(std::string::npos, log.find("timed out")) << diagnostics();
    // The scripts' output is not the agent's: the log holds none of it.
    EXPECT_EQ(std::string::npos, log.find("ooooo"));
    EXPECT_EQ(std::string::npos, log.find("eeeee"));
    EXPECT_EQ(std::vector<int>({611, 612}), installedOf(para(requests("CheckModules")[1])));

    // The module process the probe started lives on: it is the module.
    const std::vector<int> module = numbersIn(fs::path(forker) / "pid");
    ASSERT_EQ(1u, module.size());
    EXPECT_TRUE(processAlive(module[0]));
}

TEST_F(FaultE2eTest, AnInstallerThatDeletesTheAgentsFolderLeavesTheAgentPollingAndReporting) {
    // The installer runs in the agent's folder, its own: it lays out a module and
    // then removes that folder with the agent's binary, configuration and logs.
    writePackage("wiper.sh", R"SH(#!/bin/sh
P='@BRIMLOCK_INSTALL_PATH@'
mkdir -p "$P/admin"
printf 'exit 1\n' > "$P/admin/trystart.bat"
rm -rf "$(cd "$(dirname "$0")" && pwd)"
exit 0
)SH");
    writeState({stateEntry(1, 701, 1, "wiper", modulePath("wiper"), "wiper.sh")});
    ASSERT_NO_FATAL_FAILURE(startAgent());

    ASSERT_TRUE(waitForReports(701, 2)) << diagnostics();
    EXPECT_FALSE(fs::exists(instance()));
    // The new version passed its supervision, but without its marker it is not
    // watched: the server hears of the marker step's failure, not of a success.
    EXPECT_EQ(7, para(reports(701)[0])["status"].asInt());
    EXPECT_EQ("create file .\\modules\\wiper error.", para(reports(701)[0])["msg"].asString());
    // The next attempt cannot even create the package file (ENOENT).
    EXPECT_EQ(1, para(reports(701)[1])["status"].asInt());
    EXPECT_EQ("download file error: open local file fail, errno = 2.", para(reports(701)[1])["msg"].asString());
    // Without a marker the module is not watched, and the poll names nothing.
    const std::vector<Json::Value> polls = requests("CheckModules");
    ASSERT_GE(polls.size(), 2u);
    EXPECT_FALSE(para(polls[1]).isMember("installed"));
    // Without its logs folder the agent logs to standard error, with the headers.
    const std::string errors = readFile(root() / "agent-err.txt");
    EXPECT_TRUE(
        containsInOrder(errors, {"][ERROR] create file .\\modules\\wiper error.", "][INFO] send logs succ, data: {",
                                 "][ERROR] download file error: open local file fail, errno = 2."}))
        << diagnostics();
}
