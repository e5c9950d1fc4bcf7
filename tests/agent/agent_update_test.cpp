// The agent's side of an update of itself, against a loopback control server: a
// settled outcome is reported by whichever agent runs, and a new update waits for
// the last update's watcher. No watcher is started here: the known-good copy that
// it would run from does not exist.

#include <gtest/gtest.h>

#include <json/json.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "deploy/install_roots.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/system_info.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_hooks.h"
#include "update/update_record.h"

namespace fs = std::filesystem;

namespace {

const char* const kMd5 = "0123456789abcdef0123456789abcdef";
const char* const kNextMd5 = "fedcba9876543210fedcba9876543210";

class AgentUpdateTest : public ::testing::Test {
protected:
    AgentUpdateTest() : cwd_(dir_.path()) {
        fs::create_directory(dir_.path() / "logs");
        fs::create_directory(dir_.path() / "journal");
        metadata_.answer("GET", "/latest/meta-data/uuid", "i-update-test", 200, "text/plain");
        control_.answer("POST", "/", R"({"returnCode":0})");
    }

    AgentSettings settings() const {
        AgentSettings s;
        s.checktime = 1;
        s.interval = 60000;
        s.client.transfer.timeout = 10;
        s.client.url = control_.url("/");
        s.client.reportUrl = s.client.url;
        s.client.metadataHost = metadata_.hostAndPort();
        return s;
    }

    static UpdateRecord record(UpdateState state) {
        UpdateRecord r;
        r.state = state;
        r.fileId = 13;
        r.name = "brimlock-agent";
        r.installPath = "/opt/brimlock-update";
        r.md5 = kMd5;
        r.executable = "/opt/brimlock/pvBrimlock";
        return r;
    }

    // The SendLogs reports of module 6 other than the agent's start-up report.
    std::vector<Json::Value> updateReports() const {
        std::vector<Json::Value> out;
        for (const RecordedRequest& request : control_.requests()) {
            Json::Value envelope;
            Json::Reader().parse(request.body, envelope, false);
            const Json::Value& para = envelope["interface"]["para"];
            if (envelope["interface"]["interfaceName"].asString() == "SendLogs" && para["moduleId"].asInt() == 6 &&
                para["msg"].asString() != "blagent starting.") {
                out.push_back(para);
            }
        }
        return out;
    }

    std::string logText() const { return readFile(dir_.path() / "logs" / "brimlock.log"); }

    TempDir dir_;
    ScopedWorkingDirectory cwd_;
    TestHooks hooks_;
    LoopbackServer metadata_;
    LoopbackServer control_;
};

// The watcher's rollback settles the record while the old version runs on (its
// stop failed): that agent reports the outcome at its next accepted exchange.
TEST_F(AgentUpdateTest, ARecordSettledWhileTheAgentRunsIsReportedByIt) {
    const UpdateState settled[] = {UpdateState::RolledBack, UpdateState::Committed};
    for (UpdateState state : settled) {
        SCOPED_TRACE(updateStateName(state));
        control_.clearRequests();
        platform::deleteFile(kUpdateRecordFile);
        Agent agent(settings());
        agent.startUp();
        UpdateRecord r = record(state);
        r.outcome = kUpdateFailed;
        r.failure =
            "update failed: execute .\\journal\\update-installer.exe, ret = 3. Then the rollback was "
            "incomplete: service BrimlockSvc did not stop, error = 2.";
        ASSERT_TRUE(writeUpdateRecord(r));
        agent.runIteration();
        const std::vector<Json::Value> reports = updateReports();
        ASSERT_EQ(1u, reports.size());
        const bool committed = state == UpdateState::Committed;
        EXPECT_EQ(committed ? 0 : kUpdateFailed, reports[0]["status"].asInt());
        EXPECT_EQ(committed ? "install succ." : r.failure, reports[0]["msg"].asString());
        EXPECT_EQ(13, reports[0]["fileId"].asInt());
        const std::optional<UpdateRecord> after = readUpdateRecord();
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(UpdateState::Reported, after->state);
        agent.runIteration();
        EXPECT_EQ(1u, updateReports().size()) << "reported twice";
    }
}

// The last update's watcher still holds its lock after the commit: the next
// update is not begun (its watcher could not run) and is not reported yet.
TEST_F(AgentUpdateTest, ANewUpdateWaitsUntilTheLastWatcherHasEnded) {
    ASSERT_TRUE(writeUpdateRecord(record(UpdateState::Reported)));
    Json::Value entry;
    entry["status"] = 1;
    entry["moduleId"] = 6;
    entry["fileId"] = 14;
    entry["name"] = "brimlock-agent";
    entry["installPath"] = (dir_.path() / "update").string();
    entry["uri"] = control_.url("/agent-update.sh");
    entry["md5"] = kNextMd5;
    Json::Value answer;
    answer["returnCode"] = 0;
    answer["returnData"].append(entry);
    control_.answer("POST", "/", Json::FastWriter().write(answer));
    Agent agent(settings());
    {
        const platform::FileLock watcher(kUpdateWatcherLockFile, false);
        ASSERT_TRUE(watcher.held());
        agent.startUp();
        agent.runIteration();
    }
    EXPECT_NE(std::string::npos,
              logText().find("update of the agent waits for the previous update's watcher to end, entry skipped."))
        << logText();
    EXPECT_TRUE(updateReports().empty()) << updateReports()[0];
    for (const RecordedRequest& request : control_.requests()) EXPECT_NE("GET", request.method) << request.path;
    const std::optional<UpdateRecord> after = readUpdateRecord();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(kMd5, after->md5);
}

// The new version's checks hold its loop for minutes: the 5 s waits for the
// installer's end, then five probes a minute apart. What the watcher records
// meanwhile (the installer's end with its deadline, a rollback) is in status.json
// by the next pause.
TEST_F(AgentUpdateTest, StatusFileFollowsTheRecordWhileTheNewVersionChecksItself) {
    int64_t now = 1700000000;
    hooks_.setTime(now);
    dir_.write("update/admin/trystart.bat", "#!/bin/sh\nexit 1\n");
    UpdateRecord r = record(UpdateState::Installing);
    r.installPath = (dir_.path() / "update").string();
    r.executable = platform::executablePath();
    r.installerStarted = true;
    r.deadline = now + 900;
    ASSERT_TRUE(writeUpdateRecord(r));
    const int64_t installed = now + 5 + 900;  // the deadline the installer's end gives
    std::vector<std::string> shown;           // what status.json says at each pause
    int pause = 0;
    platform::setSleepFunction([&](uint32_t ms) {
        now += ms / 1000;
        hooks_.setTime(now);
        Json::Value status;
        Json::Reader().parse(readFile(dir_.path() / "status.json"), status, false);
        shown.push_back(status["update"]["state"].asString() + " " + status["update"]["deadline"].asString());
        // What the watcher does meanwhile: the installer ends during the first wait;
        // at the second probe the deadline has passed for it and it rolls back.
        if (pause == 0 || pause == 2) {
            std::optional<UpdateRecord> u = readUpdateRecord();
            ASSERT_TRUE(u.has_value());
            u->state = pause == 0 ? UpdateState::Installed : UpdateState::RollingBack;
            u->deadline = installed;
            ASSERT_TRUE(writeUpdateRecord(*u));
        }
        ++pause;
    });
    Agent agent(settings());
    agent.startUp();
    const std::string before = "installing " + std::to_string(1700000000 + 900);
    const std::string after = "installed " + std::to_string(installed);
    const std::string rolling = "rollingBack " + std::to_string(installed);
    // The wait, then five probes (the update's own rollback is the watcher's).
    EXPECT_EQ(shown, (std::vector<std::string>{before, after, after, rolling, rolling, rolling}));
}

// installRoots bounds the update's installPath as every other: one outside them is
// refused before anything is fetched, and the refusal names them.
TEST_F(AgentUpdateTest, AnUpdateWhoseInstallPathIsOutsideInstallRootsIsRefused) {
    Json::Value entry;
    entry["status"] = 1;
    entry["moduleId"] = 6;
    entry["fileId"] = 14;
    entry["name"] = "brimlock-agent";
    entry["installPath"] = (dir_.path() / "update").string();
    entry["uri"] = control_.url("/agent-update.sh");
    entry["md5"] = kNextMd5;
    Json::Value answer;
    answer["returnCode"] = 0;
    answer["returnData"].append(entry);
    control_.answer("POST", "/", Json::FastWriter().write(answer));
    AgentSettings s = settings();
    s.installRoots = (dir_.path() / "modules-root").string();
    s.deploy.installRoots = parseInstallRoots(s.installRoots);
    Agent agent(s);
    agent.startUp();
    agent.runIteration();

    const std::vector<Json::Value> sent = updateReports();
    ASSERT_EQ(sent.size(), 1u) << logText();
    EXPECT_EQ(sent[0]["status"].asInt(), 1);
    EXPECT_EQ(sent[0]["msg"].asString(), "refused installPath " + entry["installPath"].asString() +
                                             ": it lies outside installRoots " + s.installRoots + ".");
    for (const RecordedRequest& request : control_.requests()) EXPECT_NE("GET", request.method) << request.path;
    EXPECT_FALSE(readUpdateRecord().has_value());
}

}  // namespace

// The new version (started while the update waited for its commit) in its loop:
// probes that fail mark the update rejected for the watcher to roll back; a
// process that runs a file the installer has replaced asks the watcher for a
// restart, once.
TEST_F(AgentUpdateTest, TheNewVersionRejectsTheUpdateOrAsksForARestart) {
    struct Case {
        const char* label;
        bool runsTheRecordedFile;
        UpdateState state;
        bool restartWanted;
        const char* note;
        const char* logLine;
    };
    const Case cases[] = {
        {"probes fail", true, UpdateState::Rejected, false, "process", "the new version's probes failed"},
        {"replaced file", false, UpdateState::Installed, true, "an agent ran the replaced executable", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        platform::deleteFile(kUpdateRecordFile);
        UpdateRecord r = record(UpdateState::Installed);
        r.installPath = (dir_.path() / "no-such-module").string();
        r.executable = c.runsTheRecordedFile ? platform::executablePath() : "/opt/brimlock/pvBrimlock";
        r.installerResultKnown = true;
        r.deadline = platform::currentTime() + 3600;
        ASSERT_TRUE(writeUpdateRecord(r));
        Agent agent(settings());
        agent.startUp();
        const std::optional<UpdateRecord> after = readUpdateRecord();
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(std::string(updateStateName(c.state)), updateStateName(after->state));
        EXPECT_EQ(1, after->starts);
        EXPECT_EQ(c.restartWanted, after->restartWanted);
        EXPECT_EQ(0u, after->note.rfind(c.note, 0)) << after->note;
        if (c.state == UpdateState::Rejected) {
            EXPECT_EQ("update failed: restart more than 3 times in 5 minute.", after->failure);
        }
        if (c.logLine != nullptr) {
            EXPECT_NE(std::string::npos, logText().find(c.logLine)) << logText();
        }
        // Asked once: a later iteration writes nothing more.
        UpdateRecord cleared = *after;
        cleared.restartWanted = false;
        ASSERT_TRUE(writeUpdateRecord(cleared));
        agent.runIteration();
        EXPECT_FALSE(readUpdateRecord()->restartWanted);
    }
}
