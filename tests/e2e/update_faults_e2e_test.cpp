// Faults of the agent's update of itself, end to end (fixture:
// update_e2e_fixture.h): an update offered right after another one commits, and
// a rollback that the service manager does not carry out.

#include <string>
#include <vector>

#include "e2e/update_e2e_fixture.h"

namespace {

constexpr int kNextFileId = 14;

class UpdateFaultsE2eTest : public UpdateE2eTest {
protected:
    std::vector<Json::Value> reportsOf(int fileId) const {
        std::vector<Json::Value> out;
        for (const Json::Value& report : updateReports()) {
            if (para(report)["fileId"].asInt() == fileId) out.push_back(report);
        }
        return out;
    }
};

// The server offers the next update while the first one waits for its commit:
// skipped while that update is under way, it is asked for again by the poll that
// follows the commit, when the first update's watcher may still be in its pause;
// it then waits for that watcher to end or runs, and commits too, never rolled
// back by the first update's watcher before its installer ran.
TEST_F(UpdateFaultsE2eTest, AnUpdateOfferedRightAfterACommitCommitsToo) {
    std::ofstream(ctl_ / "new-agent", std::ios::binary) << newAgent_;
    writePackage("agent-update-2.sh", installer() + "# the next package\n");
    writeState({updateEntry()});
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_TRUE(waitUntil([&] { return record().find("state=installed\n") != std::string::npos; })) << diagnostics();
    writeState({stateEntry(1, kAgentModuleId, kNextFileId, kModule, modulePath(kModule), "agent-update-2.sh")});
    ASSERT_TRUE(waitUntil([&] { return !reportsOf(kNextFileId).empty(); }, std::chrono::seconds(90)))
        << diagnostics() << record();
    for (int fileId : {kUpdateFileId, kNextFileId}) {
        ASSERT_FALSE(reportsOf(fileId).empty()) << fileId << diagnostics();
        const Json::Value report = reportsOf(fileId).front();
        EXPECT_EQ(0, para(report)["status"].asInt()) << fileId << ": " << msgOf(report);
        EXPECT_EQ("install succ.", msgOf(report)) << fileId;
    }
    EXPECT_EQ(2, installerRuns());
    EXPECT_EQ(std::string::npos, agentLog().find("rolling back")) << diagnostics();
}

// The installer fails and systemctl answers no stop or start: the old version runs
// on, restored in place, and it reports the failure with what the rollback could
// not do, rather than skipping every later entry as one in progress.
TEST_F(UpdateFaultsE2eTest, ARollbackTheServiceManagerDidNotCarryOutIsReportedByTheAgentThatRuns) {
    std::ofstream(ctl_ / "installer.exit") << "1\n";
    ASSERT_NO_FATAL_FAILURE(startWithHeldInstaller());
    writeExecutable(svc_ / "bin" / "systemctl",
                    "#!/bin/sh\n"
                    "[ \"$1\" = is-active ] && { echo active; exit 0; }\n"
                    "exit 1\n");
    fs::remove(ctl_ / "hold");
    ASSERT_TRUE(waitUntil([&] { return !updateReports().empty(); }, std::chrono::seconds(90)))
        << diagnostics() << record();
    const Json::Value report = updateReports().front();
    EXPECT_EQ(5, para(report)["status"].asInt());
    EXPECT_EQ(0u, msgOf(report).find("update failed: execute .\\journal\\update-installer.exe, ret = 1. Then the "
                                     "rollback was incomplete: service BrimlockSvc did not stop, error = "))
        << msgOf(report);
    EXPECT_TRUE(readFile(instance() / "pvBrimlock") == oldAgent_);
    EXPECT_EQ("old\n", readFile(fs::path(modulePath(kModule)) / "version.txt"));
    EXPECT_TRUE(waitUntil([&] { return record().find("state=reported\n") != std::string::npos; })) << record();
    expectOneUpdateReport();
}

}  // namespace
