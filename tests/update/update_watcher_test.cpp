// The update's watcher run in this process, in a temporary agent folder, against
// the recording service manager (which keeps the service's state) and a test
// clock that each pause moves on. The installer is a real script.

#include "update/update_watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "../app/fake_service_manager.h"
#include "deploy/deploy_fixture.h"
#include "platform/clock.h"
#include "platform/service_control.h"
#include "update/update_record.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kStart = 1700000000;

class UpdateWatcherTest : public DeployTest {
protected:
    UpdateWatcherTest() {
        hooks_.setTime(now_);
        platform::setSleepFunction([this](uint32_t ms) {
            pauses_.push_back(ms);
            now_ += ms / 1000;
            hooks_.setTime(now_);
            if (onPause_) onPause_(ms);
        });
        fake_.keepsState = true;
        dir_.write("pvBrimlock", "new\n");
        dir_.write("journal/known-good/pvBrimlock", "old\n");
        dir_.write("m/version.txt", "old\n");
        record_.fileId = 13;
        record_.name = "brimlock-agent";
        record_.installPath = path("m");
        record_.md5 = "0123456789abcdef0123456789abcdef";
        record_.previousVersion = "1.0.0";
        record_.executable = path("pvBrimlock");
        record_.deadlineSeconds = 360;
        record_.deadline = kStart + 360;
        record_.scriptTimeout = 60;
        dir_.write("pvBrimlock", "old\n");
    }

    // The update package: lays out the new version, or exits with `code`.
    void installer(int code) const {
        script("journal/update-installer.exe",
               code != 0 ? "exit " + std::to_string(code)
                         : "mkdir -p m && printf 'new\\n' > m/version.txt && printf 'new\\n' > pvBrimlock");
    }

    int run() {
        EXPECT_TRUE(writeUpdateRecord(record_));
        platform::ServiceControl service;
        return runUpdateWatcher(service);
    }

    UpdateRecord stored() const {
        std::optional<UpdateRecord> record = readUpdateRecord();
        EXPECT_TRUE(record.has_value());
        return record.value_or(UpdateRecord());
    }

    bool called(const std::string& prefix) const {
        return std::any_of(fake_.calls.begin(), fake_.calls.end(),
                           [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
    }

    // A change as another process (the agent) writes it.
    static void agentChanges(const std::function<void(UpdateRecord&)>& edit) {
        std::optional<UpdateRecord> record = readUpdateRecord();
        ASSERT_TRUE(record.has_value());
        edit(*record);
        ASSERT_TRUE(writeUpdateRecord(*record));
    }

    int64_t now_ = kStart;
    std::vector<uint32_t> pauses_;
    std::function<void(uint32_t)> onPause_;
    FakeServiceManager fake_;
    UpdateRecord record_;
};

// The five probes alone take 300 s of a 360 s deadline; an installer that ran a
// minute must not take that minute from the new version.
TEST_F(UpdateWatcherTest, AGoodUpdateCommitsWithinTheShortestDeadlineAfterAnInstallerOfAMinute) {
    installer(0);
    int installerPauses = 0;
    int64_t installerEnd = 0;
    onPause_ = [&](uint32_t ms) {
        // The pause after the installer: the installer took a minute before it.
        if (ms == 2000 && stored().state == UpdateState::Installing && ++installerPauses == 1) {
            now_ += 60;
            hooks_.setTime(now_);
            installerEnd = now_;
        }
        // The new version commits after its five probes and a poll, 340 s after
        // the installer's end and past 360 s from its start.
        if (ms == 5000 && installerEnd != 0 && now_ >= installerEnd + 340) {
            agentChanges([](UpdateRecord& r) {
                if (r.state == UpdateState::Installed) r.state = UpdateState::Committed;
            });
        }
    };
    EXPECT_EQ(0, run());
    const UpdateRecord after = stored();
    EXPECT_EQ(UpdateState::Committed, after.state) << after.failure;
    EXPECT_EQ(installerEnd + 360, after.deadline);
    EXPECT_EQ(1, after.watcherRuns);
    EXPECT_TRUE(after.installerResultKnown);
    EXPECT_EQ(0, after.installerResult);
    EXPECT_EQ("new\n", readFile(dir_.path() / "pvBrimlock"));
    EXPECT_FALSE(fs::exists(dir_.path() / "journal" / "update-installer.exe"));
    EXPECT_FALSE(called("controlService")) << "the service was touched";
    EXPECT_THAT(logEntries(), testing::Contains("INFO update watcher: the new version committed, the watch ends."));
}

// A rollback puts the old version back whatever the service manager answers; what
// it could not do is part of the failure text the server hears.
struct RollbackCase {
    const char* label;
    std::map<std::string, int> failures;
    const char* incomplete;  // what follows the installer's failure text
};

TEST_F(UpdateWatcherTest, ARollbackSaysWhatTheServiceManagerDidNotDo) {
    const RollbackCase cases[] = {
        {"the manager answers", {}, ""},
        {"the stop fails",
         {{"controlService", 1063}},
         " Then the rollback was incomplete: service BrimlockSvc did not stop, error = 1063."},
        {"the start fails",
         {{"startService", 1053}},
         " Then the rollback was incomplete: service BrimlockSvc did not start, error = 1053."},
        // An installer that removed the service and failed: the stop has nothing to
        // stop, and no service comes back to start.
        {"no service",
         {{"openService", 1060}},
         " Then the rollback was incomplete: service BrimlockSvc did not start, error = 1060."},
        {"no manager",
         {{"openServiceManager", 2}},
         " Then the rollback was incomplete: service BrimlockSvc did not stop, error = 2; "
         "service BrimlockSvc did not start, error = 2."},
    };
    installer(3);
    for (const RollbackCase& c : cases) {
        SCOPED_TRACE(c.label);
        fake_.failures = c.failures;
        fake_.calls.clear();
        fake_.running = true;
        installer(3);
        dir_.write("pvBrimlock", "new\n");
        fs::remove(dir_.path() / "m.BRIMLOCK");
        EXPECT_EQ(0, run());
        const UpdateRecord after = stored();
        EXPECT_EQ(UpdateState::RolledBack, after.state);
        EXPECT_EQ(kUpdateFailed, after.outcome);
        EXPECT_EQ("update failed: execute .\\journal\\update-installer.exe, ret = 3." + std::string(c.incomplete),
                  after.failure);
        EXPECT_EQ("old\n", readFile(dir_.path() / "pvBrimlock"));
        EXPECT_EQ("old\n", readFile(dir_.path() / "m" / "version.txt"));
        EXPECT_FALSE(fs::exists(dir_.path() / "m.BRIMLOCK"));
        if (c.failures.empty()) {
            // Stopped, then started: the service runs the restored version.
            EXPECT_TRUE(called("controlService") && called("startService"));
            EXPECT_TRUE(fake_.running);
        }
    }
}

// The kept package of the version rolled back to runs while the watcher holds no
// handle of the service manager's: on Windows it is an MSI whose upgrade removes
// the failed version's service and creates it again, and a handle still open
// would leave the removed service marked for deletion. Both handles are closed
// after the stop and opened again for the start.
TEST_F(UpdateWatcherTest, TheKeptPackageRunsWhileNoServiceHandleIsOpen) {
    installer(3);
    fs::permissions(script("journal/known-good/brimlock-agent-package-1.0.0.exe", "printf 'ran\\n' > reinstalled"),
                    fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_EQ(0, run());
    EXPECT_EQ(UpdateState::RolledBack, stored().state);
    EXPECT_EQ("ran\n", readFile(dir_.path() / "reinstalled"));
    const std::vector<std::string> inOrder = {"controlService(2, 1)",       "closeServiceHandle(2)",
                                              "closeServiceHandle(1)",      "openServiceManager(",
                                              "openService(3, BrimlockSvc", "startService(4)"};
    size_t at = 0;
    for (const std::string& call : inOrder) {
        while (at < fake_.calls.size() && fake_.calls[at].rfind(call, 0) != 0) ++at;
        EXPECT_LT(at, fake_.calls.size()) << call << " is missing in order: " << testing::PrintToString(fake_.calls);
    }
    EXPECT_TRUE(fake_.running);
}

// The last update's watcher, still in its pause after a commit, finds the record
// of the next update: it is not its own, and it is left alone.
TEST_F(UpdateWatcherTest, AWatcherLeavesTheRecordOfAnotherUpdateAlone) {
    record_.state = UpdateState::Installed;
    record_.installerStarted = true;
    record_.installerResultKnown = true;
    record_.watcherRuns = 0;
    UpdateRecord next = record_;
    next.state = UpdateState::Prepared;
    next.md5 = "fedcba9876543210fedcba9876543210";
    next.fileId = 14;
    next.installerStarted = false;
    next.installerResultKnown = false;
    next.deadline = kStart + 3600;
    onPause_ = [&](uint32_t ms) {
        if (ms == 5000 && stored().md5 == record_.md5) {
            EXPECT_TRUE(writeUpdateRecord(next));
        }
    };
    EXPECT_EQ(0, run());
    const UpdateRecord after = stored();
    EXPECT_EQ(next.md5, after.md5);
    EXPECT_EQ(UpdateState::Prepared, after.state);
    EXPECT_EQ(0, after.watcherRuns);
    EXPECT_TRUE(after.failure.empty()) << after.failure;
    EXPECT_FALSE(called("controlService"));
    EXPECT_EQ("old\n", readFile(dir_.path() / "pvBrimlock"));
}

// The restore is staged inside journal/known-good/, whatever holds a name beside
// the executable (a module folder may) or the staging name itself.
TEST_F(UpdateWatcherTest, TheKnownGoodVersionComesBackWhateverHoldsTheStagingNames) {
    const char* const held[] = {"pvBrimlock.restore/admin/trystart.bat", "journal/known-good/pvBrimlock.restore/x"};
    for (const char* place : held) {
        SCOPED_TRACE(place);
        dir_.write(place, "exit 1\n");
        dir_.write("pvBrimlock", "new\n");
        record_.watcherRuns = 1;  // a later watcher: the update was cut short before its installer
        EXPECT_EQ(0, run());
        const UpdateRecord after = stored();
        EXPECT_EQ(UpdateState::RolledBack, after.state);
        EXPECT_EQ("update failed: interrupted before its installer ran.", after.failure);
        EXPECT_EQ("old\n", readFile(dir_.path() / "pvBrimlock"));
        EXPECT_EQ("old\n", readFile(dir_.path() / "journal" / "known-good" / "pvBrimlock"));
    }
}

}  // namespace
