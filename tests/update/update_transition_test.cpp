// The update rule as a table: one row per recorded state and caller, and the rows
// where the time, a wanted restart or an agent whose start was not counted (the
// old version) change the step.

#include "update/update_transition.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using R = UpdateRole;
using S = UpdateState;
using T = UpdateStep;

constexpr int64_t kNow = 1000;

struct RuleCase {
    S state;
    R role;
    T step;
    const char* failure = "";  // part of the failure text for RollBack
    int64_t deadline = kNow + 1;
    bool restartWanted = false;
    bool startCounted = true;  // for the agent in its loop
};

const char* const kInterruptedBefore = "update failed: interrupted before its installer ran.";
const char* const kInterruptedDuring = "update failed: interrupted while its installer ran, its result is unknown.";
const char* const kInstallerFailed = "update failed: execute .\\journal\\update-installer.exe, ret = 3.";
const char* const kRecorded = "update failed: restart more than 3 times in 5 minute.";
const char* const kDeadline = "update failed: the new version did not commit within 900 seconds: started 2 times, "
                              "last: process 7 started.";

const RuleCase kCases[] = {
    // The agent at its start.
    {S::Prepared, R::AgentAtStart, T::KeepWatcher},
    {S::Installing, R::AgentAtStart, T::CountStart},
    {S::Installed, R::AgentAtStart, T::CountStart},
    {S::Installed, R::AgentAtStart, T::CountStart, "", kNow},
    {S::InstallFailed, R::AgentAtStart, T::KeepWatcher},
    {S::Rejected, R::AgentAtStart, T::KeepWatcher},
    {S::Committed, R::AgentAtStart, T::Report},
    {S::RollingBack, R::AgentAtStart, T::KeepWatcher},
    {S::RolledBack, R::AgentAtStart, T::Report},
    {S::Reported, R::AgentAtStart, T::Nothing},
    // The agent in its loop: a settled outcome is reported by whichever agent runs.
    {S::Prepared, R::AgentInLoop, T::KeepWatcher},
    {S::Installing, R::AgentInLoop, T::CheckAndCommit},
    {S::Installed, R::AgentInLoop, T::CheckAndCommit},
    {S::Installed, R::AgentInLoop, T::KeepWatcher, "", kNow},
    {S::Installing, R::AgentInLoop, T::KeepWatcher, "", kNow + 1, false, false},
    {S::Installed, R::AgentInLoop, T::KeepWatcher, "", kNow + 1, false, false},
    {S::InstallFailed, R::AgentInLoop, T::KeepWatcher},
    {S::Rejected, R::AgentInLoop, T::KeepWatcher},
    {S::Committed, R::AgentInLoop, T::Report},
    {S::Committed, R::AgentInLoop, T::Report, "", kNow + 1, false, false},
    {S::RollingBack, R::AgentInLoop, T::KeepWatcher},
    {S::RolledBack, R::AgentInLoop, T::Report},
    {S::RolledBack, R::AgentInLoop, T::Report, "", kNow + 1, false, false},
    {S::Reported, R::AgentInLoop, T::Nothing},
    // The first watcher installs; a later one finds the update cut short.
    {S::Prepared, R::FirstWatcher, T::Install},
    {S::Prepared, R::LaterWatcher, T::RollBack, kInterruptedBefore},
    {S::Installing, R::FirstWatcher, T::RollBack, kInterruptedDuring},
    {S::Installing, R::LaterWatcher, T::RollBack, kInterruptedDuring},
    {S::Installed, R::FirstWatcher, T::Watch},
    {S::Installed, R::LaterWatcher, T::Watch},
    {S::Installed, R::FirstWatcher, T::RestartService, "", kNow + 1, true},
    {S::Installed, R::FirstWatcher, T::RollBack, kDeadline, kNow},
    {S::Installed, R::LaterWatcher, T::RollBack, kDeadline, kNow, true},
    {S::InstallFailed, R::FirstWatcher, T::RollBack, kInstallerFailed},
    {S::InstallFailed, R::LaterWatcher, T::RollBack, kInstallerFailed},
    {S::Rejected, R::FirstWatcher, T::RollBack, kRecorded},
    {S::Rejected, R::LaterWatcher, T::RollBack, kRecorded},
    {S::RollingBack, R::FirstWatcher, T::RollBack, kRecorded},
    {S::RollingBack, R::LaterWatcher, T::RollBack, kRecorded},
    {S::Committed, R::FirstWatcher, T::Leave},
    {S::Committed, R::LaterWatcher, T::Leave},
    {S::RolledBack, R::FirstWatcher, T::Leave},
    {S::RolledBack, R::LaterWatcher, T::Leave},
    {S::Reported, R::FirstWatcher, T::Leave},
    {S::Reported, R::LaterWatcher, T::Leave},
};

const char* roleName(R role) {
    const char* const names[] = {"agent at start", "agent in loop", "first watcher", "later watcher"};
    return names[static_cast<int>(role)];
}

TEST(UpdateRuleTest, TheNextStepForEachStateAndCaller) {
    for (const RuleCase& c : kCases) {
        SCOPED_TRACE(std::string(updateStateName(c.state)) + ", " + roleName(c.role) + ", deadline " +
                     std::to_string(c.deadline - kNow) + ", restart " + std::to_string(c.restartWanted) +
                     ", counted " + std::to_string(c.startCounted));
        UpdateRecord record;
        record.state = c.state;
        record.deadline = c.deadline;
        record.deadlineSeconds = 900;
        record.starts = 2;
        record.note = "process 7 started";
        record.installerResult = 3;
        record.restartWanted = c.restartWanted;
        record.failure = kRecorded;
        const UpdateDecision decision = nextUpdateStep(record, {c.role, kNow, c.startCounted});
        EXPECT_EQ(static_cast<int>(c.step), static_cast<int>(decision.step));
        EXPECT_EQ(std::string(c.failure), decision.failure);
    }
}

TEST(UpdateRuleTest, EveryStateHasARowForEveryRole) {
    for (int state = 0; state <= static_cast<int>(S::Reported); ++state) {
        for (int role = 0; role <= static_cast<int>(R::LaterWatcher); ++role) {
            bool found = false;
            for (const RuleCase& c : kCases) found = found || (static_cast<int>(c.state) == state && static_cast<int>(c.role) == role);
            EXPECT_TRUE(found) << updateStateName(static_cast<S>(state)) << ", " << roleName(static_cast<R>(role));
        }
    }
}

TEST(UpdateRuleTest, TheFirstWatcherIsTheOneThatCountedItselfFirst) {
    UpdateRecord record;
    const std::pair<int, R> cases[] = {{1, R::FirstWatcher}, {2, R::LaterWatcher}, {0, R::LaterWatcher}};
    for (const auto& c : cases) {
        record.watcherRuns = c.first;
        EXPECT_EQ(static_cast<int>(c.second), static_cast<int>(watcherRole(record))) << c.first;
    }
}

TEST(UpdateRuleTest, TheDeadlineTextSaysWhetherTheNewVersionEverStarted) {
    UpdateRecord record;
    record.deadlineSeconds = 360;
    EXPECT_EQ("update failed: the new version did not commit within 360 seconds: it never started.",
              deadlineFailure(record));
    record.starts = 1;
    EXPECT_EQ("update failed: the new version did not commit within 360 seconds: started 1 times.",
              deadlineFailure(record));
}

}  // namespace
