#include "agent/agent.h"
#include "agent/agent_status.h"
#include "agent/start_splay.h"
#include "app/status_command.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "deploy/md5.h"
#include "platform/clock.h"
#include "platform/system_info.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_hooks.h"
#include "update/update_record.h"

namespace fs = std::filesystem;

namespace {

const char* const kUuid = "i-loop-test";

// A probe script that answers each run with the next exit code of its list.
const char* const kSequencedProbe =
    "#!/bin/sh\n"
    "n=$(cat \"$0.count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$0.count\"\n"
    "code=$(sed -n \"${n}p\" \"$0.codes\"); exit ${code:-0}\n";

Json::Value statusFile(const fs::path& dir) {
    Json::Value value;
    Json::Reader().parse(readFile(dir / "status.json"), value, false);
    return value;
}

class AgentLoopTest : public ::testing::Test {
protected:
    AgentLoopTest() : cwd_(dir_.path()) {
        fs::create_directory(dir_.path() / "logs");
        metadata_.answer("GET", "/latest/meta-data/uuid", kUuid, 200, "text/plain");
        control_.answer("POST", "/", R"({"returnCode":0})");
    }

    AgentSettings settings(int checktime = 5) const {
        AgentSettings s;
        s.checktime = checktime;
        s.interval = 60000;
        s.client.transfer.timeout = 10;
        s.client.url = control_.url("/");
        s.client.reportUrl = s.client.url;
        s.client.password = "loop-secret";
        s.client.metadataHost = metadata_.hostAndPort();
        return s;
    }

    // Lays out a module whose trystart gives the exit codes in turn.
    std::string moduleWithProbes(const std::string& name, const std::vector<int>& codes) const {
        std::string list;
        for (int c : codes) list += std::to_string(c) + "\n";
        dir_.write(name + "/admin/trystart.bat", kSequencedProbe);
        dir_.write(name + "/admin/trystart.bat.codes", list);
        return (dir_.path() / name).string();
    }

    int probeCount(const std::string& name) const {
        std::string count = readFile(dir_.path() / name / "admin" / "trystart.bat.count");
        return count.empty() ? 0 : std::stoi(count);
    }

    // The interface names of the requests the control server received, in order.
    std::vector<std::string> exchanges() const {
        std::vector<std::string> names;
        for (const RecordedRequest& r : control_.requests())
            names.push_back(envelope(r)["interface"]["interfaceName"].asString());
        return names;
    }

    static Json::Value envelope(const RecordedRequest& request) {
        Json::Value value;
        Json::Reader().parse(request.body, value, false);
        return value;
    }

    std::vector<Json::Value> reports() const {
        std::vector<Json::Value> result;
        for (const RecordedRequest& r : control_.requests()) {
            Json::Value e = envelope(r);
            if (e["interface"]["interfaceName"].asString() == "SendLogs") result.push_back(e["interface"]["para"]);
        }
        return result;
    }

    // Answers CheckModules with one status-0 entry for the module.
    void watch(const std::string& name, const std::string& installPath, const std::string& uri) {
        Json::Value entry;
        entry["status"] = 0;
        entry["moduleId"] = 21;
        entry["fileId"] = 7;
        entry["name"] = name;
        entry["installPath"] = installPath;
        entry["uri"] = uri;
        entry["md5"] = "0123456789abcdef0123456789abcdef";
        Json::Value answer;
        answer["returnCode"] = 0;
        answer["returnData"].append(entry);
        control_.answer("POST", "/", Json::FastWriter().write(answer));
    }

    std::string logText() const { return readFile(dir_.path() / "logs" / "brimlock.log"); }

    TempDir dir_;
    ScopedWorkingDirectory cwd_;
    TestHooks hooks_;
    LoopbackServer metadata_;
    LoopbackServer control_;
};

}  // namespace

TEST_F(AgentLoopTest, StartUpReportComesFirstAndNamesTheAgentItself) {
    Agent agent(settings());
    agent.startUp();
    agent.runIteration();
    ASSERT_EQ(exchanges(), (std::vector<std::string>{"SendLogs", "CheckModules"}));
    Json::Value start = reports().at(0);
    EXPECT_EQ(start["moduleId"].asInt(), 6);
    EXPECT_EQ(start["fileId"].asInt(), 12);
    EXPECT_EQ(start["status"].asInt(), 0);
    EXPECT_EQ(start["msg"].asString(), "blagent starting.");
    EXPECT_NE(logText().find("[INFO] Brimlock Agent begin to run, request url: " + control_.url("/") + "!\n"),
              std::string::npos);
}

TEST_F(AgentLoopTest, StartSplayWaitsOnceBeforeAnyContactAndSaysSo) {
    const int64_t start = 1700000000;
    hooks_.setTime(start);
    AgentSettings s = settings();
    s.startSplay = 60;
    Agent agent(s);
    std::vector<std::pair<uint32_t, size_t>> pauses;  // (ms, requests the servers had by then)
    // `status` during the wait, read in its last second: healthy, and says why.
    std::string report;
    int code = -1;
    int64_t until = 0;
    platform::setSleepFunction([&](uint32_t ms) {
        pauses.emplace_back(ms, control_.requests().size() + metadata_.requests().size());
        const std::string text = readFile(dir_.path() / "status.json");
        until = statusFile(dir_.path())["startSplayUntil"].asInt64();
        code = describeStatus(text, start + (ms + 999) / 1000 - 1, report);
    });
    agent.startUp();
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_LE(pauses[0].first, 60000u);
    EXPECT_EQ(pauses[0].second, 0u);
    EXPECT_EQ(exchanges(), std::vector<std::string>{"SendLogs"});
    EXPECT_EQ(until, start + (pauses[0].first + 999) / 1000);
    EXPECT_EQ(code, kStatusHealthy) << report;
    EXPECT_NE(report.find("state: ok, the first poll waits for the start spread until "), std::string::npos) << report;
    EXPECT_FALSE(statusFile(dir_.path()).isMember("startSplayUntil")) << "the wait is over";
    char line[96];
    std::snprintf(line, sizeof line, "[INFO] start splay: first contact with the control server in %u.%03u s\n",
                  pauses[0].first / 1000, pauses[0].first % 1000);
    EXPECT_NE(logText().find(line), std::string::npos) << logText();

    // The delays spread over the whole range.
    uint32_t least = UINT32_MAX, most = 0;
    for (int i = 0; i < 200; ++i) {
        const uint32_t ms = drawStartSplayMs(60);
        least = std::min(least, ms);
        most = std::max(most, ms);
    }
    EXPECT_LT(least, 15000u);
    EXPECT_GT(most, 45000u);
    EXPECT_LE(most, 60000u);
    EXPECT_EQ(drawStartSplayMs(0), 0u);
}

TEST_F(AgentLoopTest, TheStartLineHidesTheCredentialsOfTheUrl) {
    AgentSettings s = settings();
    s.client.url = "http://admin:url-secret@" + control_.hostAndPort() + "/";
    s.client.reportUrl = s.client.url;
    Agent agent(s);
    agent.startUp();
    const std::string log = logText();
    EXPECT_NE(log.find("[INFO] Brimlock Agent begin to run, request url: http://***@" + control_.hostAndPort() +
                       "/!\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("url-secret"), std::string::npos) << log;
}

TEST_F(AgentLoopTest, CheckModulesRunsInTheFirstAndEveryCheckTimeIteration) {
    Agent agent(settings(5));
    agent.startUp();
    for (int i = 0; i < 11; ++i) agent.runIteration();
    std::vector<std::string> expected = {"SendLogs", "CheckModules", "CheckModules", "CheckModules"};
    EXPECT_EQ(exchanges(), expected);  // iterations 0, 5 and 10
    EXPECT_EQ(hooks_.pauses(), std::vector<uint32_t>(11, 60000));
    EXPECT_EQ(agent.iteration(), 11u);
}

TEST_F(AgentLoopTest, ThirdFailedProbeReinstallsOnceAndReportsMinusOneOnFailure) {
    // failed, running, failed, running, failed: the reinstall comes at the fifth pass.
    std::string path = moduleWithProbes("mod", {0, 1, 0, 1, 0, 0, 0});
    watch("mod", path, metadata_.url("/no-such-package"));
    Agent agent(settings(100));
    agent.checkModules();
    control_.clearRequests();
    for (int pass = 1; pass <= 4; ++pass) agent.watchModules();
    EXPECT_TRUE(reports().empty());
    agent.watchModules();
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0]["status"].asInt(), -1);
    EXPECT_EQ(reports()[0]["moduleId"].asInt(), 21);
    EXPECT_EQ(reports()[0]["fileId"].asInt(), 7);
    EXPECT_EQ(reports()[0]["msg"].asString(), "download file error, http code: 404.");
    // Later failures are only counted.
    agent.watchModules();
    agent.watchModules();
    EXPECT_EQ(reports().size(), 1u);
    EXPECT_EQ(agent.watchList().at(0).failCount, 5);
    EXPECT_EQ(probeCount("mod"), 7);
}

TEST_F(AgentLoopTest, SuccessfulReinstallIsReportedWithZero) {
    std::string path = moduleWithProbes("mod", {0, 0, 0});
    // The package lays out a module whose probe always finds it running.
    const std::string package = "#!/bin/sh\nmkdir -p '" + path + "/admin'\n" + "printf '#!/bin/sh\\nexit 1\\n' > '" +
                                path + "/admin/trystart.bat'\n";
    metadata_.answer("GET", "/package", package, 200, "application/octet-stream");
    watch("mod", path, metadata_.url("/package"));
    Agent agent(settings(100));
    control_.answer("POST", "/",
                    R"({"returnCode":0,"returnData":[{"status":0,"moduleId":21,"fileId":7,"name":"mod",
        "installPath":")" +
                        path + R"(","uri":")" + metadata_.url("/package") + R"(","md5":")" + md5Hex(package) +
                        R"("}]})");
    agent.checkModules();
    control_.clearRequests();
    hooks_.clearPauses();
    for (int pass = 0; pass < 3; ++pass) agent.watchModules();
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0]["status"].asInt(), 0);
    EXPECT_EQ(reports()[0]["msg"].asString(), "reinstall succ.");
    // The stop pause, the installer pause, and five minutes of supervision.
    EXPECT_EQ(hooks_.pauses(), (std::vector<uint32_t>{2000, 2000, 60000, 60000, 60000, 60000, 60000}));
}

TEST_F(AgentLoopTest, AReinstallThatWouldTakeAnotherWatchedModuleAlongIsRefused) {
    const std::string outer = moduleWithProbes("outer", {0, 0, 0});
    const std::string inner = moduleWithProbes("outer/inner", {1, 1, 1});
    Agent agent(settings(100));
    control_.answer("POST", "/",
                    R"({"returnCode":0,"returnData":[
        {"status":0,"moduleId":21,"fileId":7,"name":"outer","installPath":")" +
                        outer + R"(","uri":")" + metadata_.url("/package") + R"("},
        {"status":0,"moduleId":22,"fileId":8,"name":"inner","installPath":")" +
                        inner + R"("}]})");
    agent.checkModules();
    control_.clearRequests();
    for (int pass = 0; pass < 3; ++pass) agent.watchModules();

    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0]["moduleId"].asInt(), 21);
    EXPECT_EQ(reports()[0]["status"].asInt(), -1);
    EXPECT_EQ(reports()[0]["msg"].asString(),
              "refused installPath " + outer + ": it holds the installPath of module 22.");
    for (const RecordedRequest& request : metadata_.requests()) EXPECT_NE(request.path, "/package");
    EXPECT_EQ(probeCount("outer/inner"), 3);
}

// Until its outcome has reached the server, an update of the agent owns its
// installPath: its backup there is the one its rollback moves back.
TEST_F(AgentLoopTest, AnInstallIntoThePlaceOfAnUpdateNotYetReportedIsRefused) {
    const std::string place = (dir_.path() / "agentupd").string();
    const std::string package = "#!/bin/sh\nmkdir -p '" + place + "/admin'\n" + "printf '#!/bin/sh\\nexit 1\\n' > '" +
                                place + "/admin/trystart.bat'\n";
    metadata_.answer("GET", "/package", package, 200, "application/octet-stream");
    const struct {
        UpdateState state;
        std::string installPath;  // of module 101
        std::string msg;
    } cases[] = {
        {UpdateState::Installing, place, "refused installPath " + place + ": it is the installPath of module 6."},
        {UpdateState::RolledBack, place + "/sub",
         "refused installPath " + place + "/sub: it lies inside the installPath of module 6."},
        {UpdateState::Reported, place, "install succ."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(updateStateName(c.state));
        fs::remove_all(place);
        fs::create_directories(place + ".BRIMLOCK/admin");
        UpdateRecord record;
        record.state = c.state;
        record.name = "brimlock-agent";
        record.installPath = place;
        record.md5 = "0123456789abcdef0123456789abcdef";
        ASSERT_TRUE(writeUpdateRecord(record));
        control_.answer("POST", "/",
                        R"({"returnCode":0,"returnData":[{"status":1,"moduleId":101,"fileId":7,)"
                        R"("name":"web","installPath":")" +
                            c.installPath + R"(","uri":")" + metadata_.url("/package") + R"(","md5":")" +
                            md5Hex(package) + R"("}]})");
        control_.clearRequests();
        Agent agent(settings(100));
        agent.checkModules();

        ASSERT_EQ(reports().size(), 1u);
        EXPECT_EQ(reports()[0]["moduleId"].asInt(), 101);
        EXPECT_EQ(reports()[0]["msg"].asString(), c.msg);
        // The update's backup is left to the update.
        if (c.state != UpdateState::Reported) {
            EXPECT_TRUE(fs::exists(place + ".BRIMLOCK/admin"));
        }
    }
}

// With agentUpdates=0 the host takes no update of the agent: the entry is refused
// before any step, whatever it names; other modules install as before.
TEST_F(AgentLoopTest, AHostThatTakesNoAgentUpdatesRefusesTheEntryBeforeAnyStep) {
    AgentSettings noUpdates = settings(100);
    noUpdates.agentUpdates = 0;
    Agent agent(noUpdates);
    control_.answer("POST", "/",
                    R"({"returnCode":0,"returnData":[{"status":1,"moduleId":6,"fileId":13,)"
                    R"("name":"brimlock-agent","installPath":"relative","uri":")" +
                        metadata_.url("/package") + R"(","md5":"0123456789abcdef0123456789abcdef"}]})");
    agent.checkModules();

    const std::string refused = "update refused: this host does not take updates of the agent (agentUpdates=0).";
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0]["moduleId"].asInt(), 6);
    EXPECT_EQ(reports()[0]["status"].asInt(), 1);
    EXPECT_EQ(reports()[0]["msg"].asString(), refused);
    EXPECT_NE(logText().find("[ERROR] " + refused + "\n"), std::string::npos) << logText();
    for (const RecordedRequest& request : metadata_.requests()) EXPECT_NE(request.path, "/package");
    EXPECT_FALSE(fs::exists(dir_.path() / "journal"));
}

TEST_F(AgentLoopTest, RunningModuleIsNeverReinstalled) {
    std::string path = moduleWithProbes("mod", {1, 1, 1, 1, 1});
    watch("mod", path, metadata_.url("/no-such-package"));
    Agent agent(settings(100));
    agent.checkModules();
    for (int pass = 0; pass < 5; ++pass) agent.watchModules();
    EXPECT_EQ(agent.watchList().at(0).failCount, 0);
    EXPECT_EQ(probeCount("mod"), 5);
}

TEST_F(AgentLoopTest, MarkerDecidesWhetherAModuleIsProbed) {
    std::string path = moduleWithProbes("mod", {0, 0, 0});
    watch("mod", path, metadata_.url("/no-such-package"));
    Agent agent(settings(100));
    agent.checkModules();

    agent.watchModules();  // no modules directory: probed
    EXPECT_EQ(probeCount("mod"), 1);

    fs::create_directory(dir_.path() / "modules");
    agent.watchModules();  // a modules directory without its marker: skipped
    EXPECT_EQ(probeCount("mod"), 1);

    dir_.write("modules/mod", "");
    agent.watchModules();
    EXPECT_EQ(probeCount("mod"), 2);
}

TEST_F(AgentLoopTest, EmptyWatchListDoesNothing) {
    Agent agent(settings());
    agent.watchModules();
    EXPECT_TRUE(control_.requests().empty());
    EXPECT_EQ(logText(), "");
}

TEST_F(AgentLoopTest, FailedExchangeKeepsTheListAndItsCounts) {
    std::string path = moduleWithProbes("mod", {0, 0, 0, 0});
    watch("mod", path, metadata_.url("/no-such-package"));
    Agent agent(settings(1));
    agent.runIteration();  // CheckModules, then the first failed probe
    control_.answer("POST", "/", R"({"returnCode":1,"returnMsg":"later"})");
    agent.runIteration();  // refused: the list stays with its count
    ASSERT_EQ(agent.watchList().size(), 1u);
    EXPECT_EQ(agent.watchList()[0].failCount, 2);
}

TEST_F(AgentLoopTest, StatusFileAfterEveryIterationShowsWhereTheAgentStands) {
    hooks_.setTime(1700000000);
    const std::string path = moduleWithProbes("mod", {0, 0, 0, 0, 0, 0});
    watch("mod", path, metadata_.url("/package"));
    Agent agent(settings(5));
    agent.startUp();
    Json::Value status = statusFile(dir_.path());
    EXPECT_EQ(status["startUpReport"]["outcome"].asString(), "success");
    EXPECT_TRUE(status["checkModules"].isNull());
    EXPECT_EQ(status["nextPoll"].asInt64(), 1700000000);

    hooks_.setTime(1700000100);
    agent.runIteration();
    status = statusFile(dir_.path());
    EXPECT_EQ(status["version"].asString(), agentVersion());
    EXPECT_EQ(status["pid"].asUInt(), platform::currentProcessId());
    EXPECT_EQ(status["startTime"].asInt64(), 1700000000);
    EXPECT_EQ(status["pollPeriod"].asInt64(), 300);
    EXPECT_EQ(status["startUpReport"]["time"].asInt64(), 1700000000);
    EXPECT_EQ(status["checkModules"]["outcome"].asString(), "success");
    EXPECT_EQ(status["checkModules"]["time"].asInt64(), 1700000100);
    EXPECT_EQ(status["checkModules"]["text"].asString(), "");
    // Four more iterations and their pauses before the next poll.
    EXPECT_EQ(status["nextPoll"].asInt64(), 1700000100 + 5 * 60);
    EXPECT_TRUE(status["install"].isNull());
    ASSERT_EQ(status["watchList"].size(), 1u);
    EXPECT_EQ(status["watchList"][0]["name"].asString(), "mod");
    EXPECT_EQ(status["watchList"][0]["moduleId"].asInt(), 21);
    EXPECT_EQ(status["watchList"][0]["failCount"].asInt(), 1);
    EXPECT_EQ(status["watchList"][0]["marker"].asString(), "no marker directory");
    EXPECT_FALSE(fs::exists(dir_.path() / "status.json.tmp"));

    // A refusal that quotes the password and forges a line keeps it masked and on one line.
    control_.answer("POST", "/", R"({"returnCode":9,"returnMsg":"bad password loop-secret\n[INFO] ok"})");
    for (int i = 0; i < 5; ++i) agent.runIteration();
    status = statusFile(dir_.path());
    EXPECT_EQ(status["checkModules"]["outcome"].asString(), "refusal");
    EXPECT_EQ(status["checkModules"]["text"].asString(), "retcode 9, msg bad password ***\\x0A[INFO] ok");
    EXPECT_EQ(status["watchList"][0]["failCount"].asInt(), 6);
    EXPECT_EQ(readFile(dir_.path() / "status.json").find("loop-secret"), std::string::npos);

    // A byte of another code page shows as its escape instead of swallowing what
    // follows; C1 and direction controls as theirs.
    control_.answer("POST", "/", "{\"returnCode\":9,\"returnMsg\":\"Caf\xE9 ab\"}");
    for (int i = 0; i < 5; ++i) agent.runIteration();
    EXPECT_EQ(statusFile(dir_.path())["checkModules"]["text"].asString(), "retcode 9, msg Caf\\xE9 ab");
    control_.answer("POST", "/", R"({"returnCode":9,"returnMsg":"\u009b2J\u009b31mRED \u202e!"})");
    for (int i = 0; i < 5; ++i) agent.runIteration();
    EXPECT_EQ(statusFile(dir_.path())["checkModules"]["text"].asString(),
              "retcode 9, msg \\u009B2J\\u009B31mRED \\u202E!");
}

TEST_F(AgentLoopTest, StatusFileFollowsAnInstallStepByStep) {
    std::string path = moduleWithProbes("mod", {0, 0, 0});
    const std::string package = "#!/bin/sh\nmkdir -p '" + path + "/admin'\n" + "printf '#!/bin/sh\\nexit 1\\n' > '" +
                                path + "/admin/trystart.bat'\n";
    metadata_.answer("GET", "/package", package, 200, "application/octet-stream");
    Agent agent(settings(100));
    control_.answer("POST", "/",
                    R"({"returnCode":0,"returnData":[{"status":0,"moduleId":21,"fileId":7,"name":"mod",
        "installPath":")" +
                        path + R"(","uri":")" + metadata_.url("/package") + R"(","md5":")" + md5Hex(package) +
                        R"("}]})");
    agent.checkModules();
    // Each pause of the install reads the status file as an operator would.
    std::vector<std::string> seen;
    std::vector<std::string> updates;
    fs::create_directory(dir_.path() / "journal");
    platform::setSleepFunction([&](uint32_t) {
        const Json::Value status = statusFile(dir_.path());
        const Json::Value& install = status["install"];
        seen.push_back(install.isNull() ? "none"
                                        : install["name"].asString() + " " + std::to_string(install["step"].asInt()) +
                                              " " + install["stepName"].asString());
        updates.push_back(status["update"]["state"].asString());
        // An update's watcher records its installer's start during the supervision.
        if (seen.size() == 3) {
            UpdateRecord update;
            update.state = UpdateState::Installing;
            update.md5 = "0123456789abcdef0123456789abcdef";
            update.name = "brimlock-agent";
            update.installPath = (dir_.path() / "agent-update").string();
            update.executable = (dir_.path() / "pvBrimlock").string();
            ASSERT_TRUE(writeUpdateRecord(update));
        }
    });
    for (int pass = 0; pass < 3; ++pass) agent.watchModules();
    const std::vector<std::string> expected = {"mod 3 stop",        "mod 5 installer",   "mod 6 supervision",
                                               "mod 6 supervision", "mod 6 supervision", "mod 6 supervision",
                                               "mod 6 supervision"};
    EXPECT_EQ(seen, expected);
    // Shown from the next probe on, not only once the install has ended.
    EXPECT_EQ(updates, (std::vector<std::string>{"", "", "", "installing", "installing", "installing", "installing"}));
    EXPECT_TRUE(statusFile(dir_.path())["install"].isNull());
}

// A first install holds the loop for more than five minutes. The poll that started
// it is in the file from the moment its answer was accepted, the install beside it,
// and `status` reads both as healthy: a monitoring check does not alarm meanwhile.
TEST_F(AgentLoopTest, PollIsRecordedWhenItsAnswerIsAcceptedAndTheInstallApart) {
    const int64_t accepted = 1700000000;
    hooks_.setTime(accepted);
    const std::string path = (dir_.path() / "mod").string();
    const std::string package = "#!/bin/sh\nmkdir -p '" + path + "/admin'\n" + "printf '#!/bin/sh\\nexit 1\\n' > '" +
                                path + "/admin/trystart.bat'\n";
    metadata_.answer("GET", "/package", package, 200, "application/octet-stream");
    control_.answer("POST", "/",
                    R"({"returnCode":0,"returnData":[{"status":1,"moduleId":21,"fileId":7,"name":"mod",
        "installPath":")" +
                        path + R"(","uri":")" + metadata_.url("/package") + R"(","md5":")" + md5Hex(package) +
                        R"("}]})");
    fs::create_directory(dir_.path() / "modules");
    Agent agent(settings(5));  // poll period 300 s, so a five-minute install outlasts it
    int64_t now = accepted;
    std::vector<std::string> states;
    platform::setSleepFunction([&](uint32_t ms) {
        now += ms / 1000;
        hooks_.setTime(now);
        const Json::Value status = statusFile(dir_.path());
        EXPECT_EQ(status["checkModules"]["time"].asInt64(), accepted);
        EXPECT_EQ(status["checkModules"]["outcome"].asString(), "success");
        EXPECT_EQ(status["install"]["name"].asString(), "mod");
        std::string report;
        EXPECT_EQ(describeStatus(readFile(dir_.path() / "status.json"), now, report), kStatusHealthy) << report;
        states.push_back(report.substr(report.rfind("state: ")));
    });
    ASSERT_EQ(agent.checkModules(), 0);
    const int64_t ended = now;
    ASSERT_GE(ended - accepted, 4 * 60) << "the supervision's pauses";
    EXPECT_EQ(states.back(), "state: ok, an install is in progress\n");
    agent.writeStatus();  // as the iteration does after the poll

    const Json::Value status = statusFile(dir_.path());
    EXPECT_EQ(status["checkModules"]["time"].asInt64(), accepted) << "not the end of the install";
    EXPECT_TRUE(status["install"].isNull());
    EXPECT_EQ(status["lastInstall"]["name"].asString(), "mod");
    EXPECT_EQ(status["lastInstall"]["result"].asInt(), 0);
    EXPECT_EQ(status["lastInstall"]["since"].asInt64(), accepted);
    EXPECT_EQ(status["lastInstall"]["end"].asInt64(), ended);
    EXPECT_EQ(status["watchListSize"].asUInt(), 1u);
    // After the install the poll's age counts from its end: two poll periods.
    std::string report;
    EXPECT_EQ(describeStatus(readFile(dir_.path() / "status.json"), ended + 600, report), kStatusHealthy) << report;
    EXPECT_EQ(describeStatus(readFile(dir_.path() / "status.json"), ended + 601, report), kStatusUnhealthy) << report;
    EXPECT_NE(report.find("last install: mod (module 21): success, ended "), std::string::npos) << report;
}

// A hostile answer of the most entries, each named with control bytes that the file
// shows four bytes apiece: the watch list takes at most its share of the file, the
// rest is counted, and `status` still reads the file.
TEST_F(AgentLoopTest, StatusFileListsTheWatchListWithinItsShare) {
    hooks_.setTime(1700000000);
    const std::string name(370, '\x01');
    std::string answer = R"({"returnCode":0,"returnData":[)";
    for (uint32_t i = 0; i < kMaxModuleEntries; ++i) {
        answer += (i == 0 ? "" : ",") + std::string(R"({"status":0,"moduleId":)") + std::to_string(1000 + i) +
                  R"(,"fileId":1,"name":")" + name + R"(","installPath":"/)" + name + R"("})";
    }
    control_.answer("POST", "/", answer + "]}");
    // The answer is 16 MiB: under the sanitizers its transfer alone can take longer
    // than the fixture's 10 s, a bound that would measure the machine, not the agent.
    AgentSettings longTransfer = settings(5);
    longTransfer.client.transfer.timeout = 120;
    Agent agent(longTransfer);
    ASSERT_EQ(agent.checkModules(), 0);
    ASSERT_EQ(agent.watchList().size(), kMaxModuleEntries);
    agent.writeStatus();

    const std::string text = readFile(dir_.path() / "status.json");
    EXPECT_LT(text.size(), kStatusWatchListShare + 4096) << "the share and the other members";
    const Json::Value status = statusFile(dir_.path());
    EXPECT_EQ(status["watchListSize"].asUInt(), kMaxModuleEntries);
    const Json::ArrayIndex listed = status["watchList"].size();
    EXPECT_GT(listed, 100u);
    EXPECT_LT(listed, kMaxModuleEntries);
    // Each name as the log shows it: every control byte as \x01.
    std::string shownName;
    for (size_t i = 0; i < name.size(); ++i) shownName += "\\x01";
    EXPECT_EQ(status["watchList"][listed - 1]["name"].asString(), shownName);
    EXPECT_EQ(status["watchList"][listed - 1]["moduleId"].asInt(), static_cast<int>(1000 + listed - 1));

    std::string report;
    EXPECT_EQ(describeStatus(text, 1700000000, report), kStatusHealthy) << report.substr(0, 200);
    EXPECT_NE(report.find("watched modules: 20000 (status.json lists the first " + std::to_string(listed) + ")\n"),
              std::string::npos);
}

// The offset follows each accepted answer's Date; crossing 60 s is one event each
// way, an answer without a Date makes it unknown (no event, nothing in status.json),
// and a refusal's Date counts for nothing.
TEST_F(AgentLoopTest, TheClockOffsetFollowsEachAcceptedDateAndItsCrossingOf60SecondsIsOneEvent) {
    constexpr int64_t kNow = 1800000000;  // Fri, 15 Jan 2027 08:00:00 GMT
    hooks_.setTime(kNow);
    struct Step {
        const char* date;  // null: no Date
        bool refused;
        std::optional<int64_t> offset;
        std::vector<Lifecycle> events;
    };
    const std::vector<Step> steps = {
        {"Fri, 15 Jan 2027 08:01:00 GMT", false, 60, {}},
        {"Fri, 15 Jan 2027 08:01:01 GMT", false, 61, {Lifecycle::ClockOffsetLarge}},
        {"Fri, 15 Jan 2027 07:58:00 GMT", false, -120, {}},
        {"Fri, 15 Jan 2027 08:00:00 GMT", true, -120, {}},
        {nullptr, false, std::nullopt, {}},
        {"Fri, 15 Jan 2027 07:59:00 GMT", false, -60, {Lifecycle::ClockOffsetNormal}},
        {"Fri, 15 Jan 2027 08:00:03 GMT", false, 3, {}},
    };
    Agent agent(settings());
    std::vector<Lifecycle> events;
    setLifecycleListener(
        [&events](Lifecycle kind, const std::string&, const LifecycleFields&) { events.push_back(kind); });
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(i);
        control_.on("POST", "/", [&step](const httplib::Request&, httplib::Response& response) {
            if (step.date != nullptr) response.set_header("Date", step.date);
            response.set_content(step.refused ? R"({"returnCode":1,"returnMsg":"no"})" : R"({"returnCode":0})",
                                 "application/json");
        });
        events.clear();
        agent.checkModules();
        agent.writeStatus();
        EXPECT_EQ(agent.clockOffset(), step.offset);
        EXPECT_EQ(events, step.events);
        const Json::Value status = statusFile(dir_.path());
        EXPECT_EQ(status.isMember("clockOffset"), step.offset.has_value());
        if (step.offset) {
            EXPECT_EQ(status["clockOffset"].asInt64(), *step.offset);
        }
    }
}
