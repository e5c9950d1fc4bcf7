// The agent binary against the development server: a first install of the sample
// module, the watchdog's reinstall, and an upgrade whose installer fails.

#include <signal.h>

#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/run_command.h"

namespace fs = std::filesystem;

namespace {

// The interface names of the records from the index on, blank-separated.
std::string interfacesOf(const std::vector<Json::Value>& records, size_t from, size_t count) {
    std::string out;
    for (size_t i = from; i < records.size() && i < from + count; ++i) {
        out += (out.empty() ? "" : " ") + records[i]["interface"].asString();
    }
    return out;
}

std::vector<std::string> repeated(const std::string& text, int times) { return std::vector<std::string>(times, text); }

std::vector<std::string> operator+(std::vector<std::string> head, const std::vector<std::string>& rest) {
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
}

}  // namespace

TEST_F(AgentE2eTest, InstallsTheSampleModuleReportsItAndNamesItInTheNextPoll) {
    const std::string path = modulePath("sample");
    writeState({stateEntry(1, 101, 1, "sample", path, "sample-module.sh")});
    ASSERT_NO_FATAL_FAILURE(startAgent());
    // What the install left, looked at before the next poll installs it again.
    ASSERT_TRUE(waitForReports(101, 1)) << diagnostics();
    EXPECT_TRUE(fs::is_regular_file(instance() / "modules" / "sample"));
    EXPECT_FALSE(fs::exists(instance() / "installer.exe"));
    EXPECT_FALSE(fs::exists(path + ".BRIMLOCK"));
    EXPECT_TRUE(fs::is_regular_file(fs::path(path) / "admin" / "trystart.bat"));
    EXPECT_TRUE(fs::is_regular_file(fs::path(path) / "run" / "heartbeat")) << "the module never ran";
    ASSERT_TRUE(waitForRequests("CheckModules", 2)) << diagnostics();

    const std::vector<Json::Value> all = records();
    // The uuid is fetched for the first report; the report is the first envelope.
    size_t first = 0;
    while (first < all.size() && all[first]["interface"].asString() == "metadata") ++first;
    ASSERT_GE(all.size(), first + 5);
    EXPECT_EQ("SendLogs CheckModules package SendLogs CheckModules", interfacesOf(all, first, 5))
        << interfacesOf(all, 0, all.size());

    const Json::Value& startUp = para(all[first]);
    EXPECT_EQ(6, startUp["moduleId"].asInt());
    EXPECT_EQ(12, startUp["fileId"].asInt());
    EXPECT_EQ(0, startUp["status"].asInt());
    EXPECT_EQ("blagent starting.", startUp["msg"].asString());
    EXPECT_EQ(kUuid, startUp["uuid"].asString());

    const Json::Value& poll = para(all[first + 1]);
    EXPECT_EQ(kUuid, poll["uuid"].asString());
    EXPECT_TRUE(poll["mac"].isString());
    EXPECT_TRUE(poll["osType"].isInt());
    EXPECT_FALSE(poll.isMember("installed"));
    EXPECT_FALSE(poll.isMember("uninstalled"));
    const std::string md5 = all[first + 1]["answer"]["returnData"][0]["md5"].asString();
    ASSERT_EQ(32u, md5.size());

    EXPECT_EQ(200, all[first + 2]["status"].asInt());
    const Json::Value& report = para(all[first + 3]);
    EXPECT_EQ(101, report["moduleId"].asInt());
    EXPECT_EQ(1, report["fileId"].asInt());
    EXPECT_EQ(0, report["status"].asInt());
    EXPECT_EQ("install succ.", report["msg"].asString());

    const Json::Value& next = para(all[first + 4]);
    ASSERT_EQ(1u, next["installed"].size());
    EXPECT_EQ(101, next["installed"][0].asInt());
    EXPECT_FALSE(next.isMember("uninstalled"));

    const std::string trystart = "execute " + path + "\\admin\\trystart.bat, ret = 1.";
    EXPECT_TRUE(containsInOrder(agentLog(),
                                std::vector<std::string>{
                                    "Brimlock Agent begin to run",
                                    "send logs succ",
                                    "download file http://127.0.0.1:",
                                    "md5 check succ, digest: " + md5,
                                    "path " + path + " doesn't exist.",
                                    "backup " + path + " succ.",
                                    "execute .\\installer.exe, ret = 0.",
                                } + repeated(trystart, 5) +
                                    std::vector<std::string>{"\"msg\":\"install succ.\"", "check modules succ."}))
        << diagnostics();
}

struct ReinstallCase {
    const char* label;
    int installerFailsFromRun;  // the installer's run from which it exits with 7
    int status;                 // what the watchdog reports
    const char* msg;
};

void PrintTo(const ReinstallCase& c, std::ostream* out) { *out << c.label; }

class ReinstallE2eTest : public AgentE2eTest, public ::testing::WithParamInterface<ReinstallCase> {};

// The module runs through its start supervision and fails every probe after it.
TEST_P(ReinstallE2eTest, ReinstallsAtTheThirdFailedProbeOnceAndReportsZeroOrMinusOne) {
    const ReinstallCase& c = GetParam();
    writePackage("flaky.sh", R"(#!/bin/sh
P='@BRIMLOCK_INSTALL_PATH@'
runs=$(cat "$P.runs" 2>/dev/null || echo 0)
runs=$((runs + 1))
echo "$runs" > "$P.runs"
[ "$runs" -ge )" + std::to_string(c.installerFailsFromRun) +
                                 R"( ] && exit 7
mkdir -p "$P/admin"
cat > "$P/admin/trystart.bat" <<'EOF'
here=$(cd "$(dirname "$0")/.." && pwd)
n=$(( $(cat "$here/probes" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$here/probes"
[ "$n" -le 5 ] && exit 1
exit 0
EOF
exit 0
)");
    const std::string path = modulePath("flaky");
    writeState({stateEntry(1, 301, 3, "flaky", path, "flaky.sh")});
    ASSERT_NO_FATAL_FAILURE(startAgent());
    ASSERT_TRUE(waitForReports(301, 1)) << diagnostics();
    ASSERT_EQ("install succ.", para(reports(301)[0])["msg"].asString()) << diagnostics();
    // From now on the server only asks the agent to watch it.
    writeState({stateEntry(0, 301, 3, "flaky", path, "flaky.sh")});

    ASSERT_TRUE(waitForRequests("CheckModules", 2)) << diagnostics();
    size_t downloads = 0;
    std::vector<Json::Value> beforePoll;
    for (const Json::Value& record : records()) {
        if (record["interface"].asString() == "CheckModules" && !beforePoll.empty()) break;
        if (record["interface"].asString() == "package") ++downloads;
        if (record["interface"].asString() == "SendLogs" && para(record)["moduleId"].asInt() == 301) {
            beforePoll.push_back(record);
        }
    }
    ASSERT_EQ(2u, beforePoll.size()) << "one install and one reinstall\n" << diagnostics();
    EXPECT_EQ(2u, downloads);
    const Json::Value& reinstall = para(beforePoll[1]);
    EXPECT_EQ(c.status, reinstall["status"].asInt());
    EXPECT_EQ(c.msg, reinstall["msg"].asString());
    EXPECT_EQ(3, reinstall["fileId"].asInt());

    const std::string failed = "execute " + path + "\\admin\\trystart.bat, ret = 0.";
    EXPECT_TRUE(containsInOrder(agentLog(), std::vector<std::string>{"\"msg\":\"install succ.\""} +
                                                repeated(failed, 3) +
                                                std::vector<std::string>{"download file", "execute .\\installer.exe"}))
        << diagnostics();
    // Either way a version of the module is in place, and it is still watched.
    EXPECT_TRUE(fs::is_regular_file(fs::path(path) / "admin" / "trystart.bat"));
    EXPECT_FALSE(fs::exists(path + ".BRIMLOCK"));
    const Json::Value& poll = para(requests("CheckModules")[1]);
    ASSERT_EQ(1u, poll["installed"].size());
    EXPECT_EQ(301, poll["installed"][0].asInt());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ReinstallE2eTest,
                         ::testing::Values(ReinstallCase{"Succeeds", 1000, 0, "reinstall succ."},
                                           ReinstallCase{"InstallerFails", 2, -1,
                                                         "execute .\\installer.exe, ret = 7."}),
                         [](const ::testing::TestParamInfo<ReinstallCase>& run) { return run.param.label; });

TEST_F(AgentE2eTest, ReportsAFailedUpgradeWithFiveAndKeepsProbingTheFirstVersion) {
    writePackage("broken.sh", R"(#!/bin/sh
P='@BRIMLOCK_INSTALL_PATH@'
mkdir -p "$P" && echo v2 > "$P/partial"
exit 4
)");
    const std::string path = modulePath("sample");
    writeState({stateEntry(1, 101, 1, "sample", path, "sample-module.sh")});
    ASSERT_NO_FATAL_FAILURE(startAgent());
    ASSERT_TRUE(waitForReports(101, 1)) << diagnostics();
    ASSERT_EQ("install succ.", para(reports(101)[0])["msg"].asString()) << diagnostics();
    writeState({stateEntry(1, 101, 2, "sample", path, "broken.sh")});

    ASSERT_TRUE(waitForReports(101, 2)) << diagnostics();
    const Json::Value& upgrade = para(reports(101)[1]);
    EXPECT_EQ(5, upgrade["status"].asInt());
    EXPECT_EQ(2, upgrade["fileId"].asInt());
    EXPECT_EQ("execute .\\installer.exe, ret = 4.", upgrade["msg"].asString());
    // What the rollback left, looked at before the next poll tries the upgrade again.
    EXPECT_TRUE(fs::is_regular_file(fs::path(path) / "bin" / "sample-module")) << "the first version is gone";
    EXPECT_FALSE(fs::exists(fs::path(path) / "partial"));
    EXPECT_FALSE(fs::exists(path + ".BRIMLOCK"));
    EXPECT_FALSE(fs::exists(instance() / "installer.exe"));
    EXPECT_TRUE(fs::is_regular_file(instance() / "modules" / "sample"));

    // The poll after the failed upgrade still names it: the first version is watched.
    ASSERT_TRUE(waitForRequests("CheckModules", 3)) << diagnostics();
    const Json::Value& poll = para(requests("CheckModules")[2]);
    ASSERT_EQ(1u, poll["installed"].size());
    EXPECT_EQ(101, poll["installed"][0].asInt());

    const std::string log = agentLog();
    // The first version's stop script runs before the backup; after the rollback the
    // watchdog's probe starts it again.
    EXPECT_TRUE(
        containsInOrder(log, {"\"msg\":\"install succ.\"", "execute " + path + "\\admin\\stop.bat, ret = 0.",
                              "backup " + path + " succ.", "execute .\\installer.exe, ret = 4.",
                              "roll back " + path + " succ.", "\"msg\":\"execute .\\\\installer.exe, ret = 4.\"",
                              "execute " + path + "\\admin\\trystart.bat, ret = 1."}))
        << diagnostics();
}

// `status` answers for the agent that wrote status.json: healthy while it runs and
// polls, and not once it has died, however fresh the file it left.
TEST_F(AgentE2eTest, StatusIsHealthyOnlyWhileTheAgentThatWroteTheFileRuns) {
    ASSERT_NO_FATAL_FAILURE(startAgent());
    ASSERT_TRUE(waitForRequests("CheckModules", 1)) << diagnostics();
    const std::string status = shellQuote((instance() / "pvBrimlock").string()) + " status";
    CommandRun run{-1, ""};
    const auto exitsWith = [&](int code) {
        return waitUntil(
            [&] {
                run = runCommand(status);
                return run.status == code;
            },
            std::chrono::seconds(20));
    };
    ASSERT_TRUE(exitsWith(0)) << run.out << diagnostics();
    EXPECT_NE(std::string::npos, run.out.find("\nstate: ok\n")) << run.out;

    const int agent = agentPid();
    ASSERT_GT(agent, 0);
    ASSERT_EQ(0, kill(agent, SIGKILL));
    EXPECT_TRUE(exitsWith(1)) << run.out;
    EXPECT_NE(std::string::npos,
              run.out.find("\nstate: the agent (process " + std::to_string(agent) + ") does not run\n"))
        << run.out;

    // The agent the service manager starts again answers for itself.
    ASSERT_NO_FATAL_FAILURE(startAgent());
    EXPECT_TRUE(exitsWith(0)) << run.out << diagnostics();
}

// Started by hand, the agent stops on SIGTERM or SIGINT as a service stop stops it,
// with exit status 0. A SIGINT that its starter ignored (a script's background
// program, whose Ctrl-C is the script's) stays ignored.
TEST_F(AgentE2eTest, StartedByHandItStopsOnSigtermOrSigintWithExitStatusZero) {
    const struct {
        const char* label;
        int signal;
        bool interruptIgnored;
    } cases[] = {{"SIGTERM", SIGTERM, false}, {"SIGINT", SIGINT, false}, {"SIGINT ignored", SIGTERM, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        AgentOptions options;
        if (c.interruptIgnored) options.launcher = {"/bin/sh", "-c", "trap '' INT; exec \"$0\""};
        const size_t polls = requests("CheckModules").size();
        ASSERT_NO_FATAL_FAILURE(startAgent(options));
        ASSERT_TRUE(waitForRequests("CheckModules", polls + 1)) << diagnostics();
        if (c.interruptIgnored) {
            ASSERT_EQ(0, kill(agentPid(), SIGINT));
            EXPECT_TRUE(waitForRequests("CheckModules", polls + 2)) << "SIGINT ended the agent\n" << diagnostics();
        }
        EXPECT_EQ(0, stopAgent(c.signal)) << diagnostics();
    }
}

// The agent's own messages name a path as the system writes it: a lock that cannot
// be made (a folder in the way) is named with slashes only.
TEST_F(AgentE2eTest, TheLockItCannotMakeIsNamedAsTheSystemWritesIt) {
    fs::create_directories(instance() / "agent.lock");
    ASSERT_NO_FATAL_FAILURE(startAgent());
    ASSERT_TRUE(waitForRequests("CheckModules", 1)) << diagnostics();
    const std::string errors = readFile(root() / "agent-err.txt");
    EXPECT_NE(std::string::npos, errors.find("cannot lock " + (instance() / "agent.lock").string() +
                                             ", error = 21; running without the lock"))
        << errors;
}
