// The transition function as a table: one row per event and caller, with the next
// state and step for each of the record's nine states; then the texts it records.

#include "transition_cases.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace transition_cases;

using K = UpdateEventKind;
using R = UpdateRole;
using S = UpdateState;
using T = UpdateStep;

// The next state and step; `same` keeps the state the row's column started from.
struct Next {
    S state;
    T step;
    bool same = false;
};
constexpr Next same(T step) { return {S::Prepared, step, true}; }

struct Row {
    const char* label;
    UpdateEvent event;
    Next next[kStates];  // prepared, installing, installed, installFailed, rejected,
                         // committed, rollingBack, rolledBack, reported
    int64_t deadline = kNow + 1;
    bool restartWanted = false;
};

const T KW = T::KeepWatcher;
const T N = T::Nothing;

const Row kRows[] = {
    {"an update begins",
     ev(K::UpdateBegins),
     {same(T::SkipInProgress),
      same(T::SkipInProgress),
      same(T::SkipInProgress),
      same(T::SkipInProgress),
      same(T::SkipInProgress),
      same(T::SkipInProgress),
      same(T::SkipInProgress),
      same(T::SkipInProgress),
      {S::Prepared, T::Begin}}},
    {"agent starts",
     ev(K::AgentStarts, R::AgentAtStart),
     {same(KW), same(T::CountStart), same(T::CountStart), same(KW), same(KW), same(T::Report), same(KW),
      same(T::Report), same(N)}},
    {"old version in its loop (start not counted)",
     with(newVersion(), [](UpdateEvent& e) { e.startCounted = false; }),
     {same(KW), same(KW), same(KW), same(KW), same(KW), same(T::Report), same(KW), same(T::Report), same(N)}},
    {"new version, probes passed, exchange accepted",
     newVersion(),
     {same(KW),
      same(T::WaitForInstaller),
      {S::Committed, T::Committed},
      same(KW),
      same(KW),
      same(T::Report),
      same(KW),
      same(T::Report),
      same(N)}},
    {"new version, exchange of this iteration failed",
     with(newVersion(), [](UpdateEvent& e) { e.exchangeAccepted = false; }),
     {same(KW),
      same(T::WaitForInstaller),
      {S::Committed, T::Committed},
      same(KW),
      same(KW),
      same(N),
      same(KW),
      same(N),
      same(N)}},
    {"new version before its probes",
     newVersion(false),
     {same(KW), same(T::WaitForInstaller), same(T::RunProbes), same(KW), same(KW), same(T::Report), same(KW),
      same(T::Report), same(N)}},
    {"new version, probes passed, no exchange ever accepted",
     with(newVersion(),
          [](UpdateEvent& e) {
              e.exchangeAccepted = false;
              e.anyExchangeAccepted = false;
          }),
     {same(KW), same(T::WaitForInstaller), same(T::AwaitExchange), same(KW), same(KW), same(N), same(KW), same(N),
      same(N)}},
    {"new version past the deadline",
     newVersion(),
     {same(KW), same(T::WaitForInstaller), same(KW), same(KW), same(KW), same(T::Report), same(KW), same(T::Report),
      same(N)},
     kNow},
    {"new version after its last pause for the installer",
     with(newVersion(), [](UpdateEvent& e) { e.installerWaits = kInstallerEndChecks; }),
     {same(N), same(N), {S::Committed, T::Committed}, same(N), same(N), same(N), same(N), same(N), same(N)}},
    {"an agent that runs the replaced executable",
     with(newVersion(false), [](UpdateEvent& e) { e.executable = "/opt/brimlock/pvBrimlock (deleted)"; }),
     {same(KW), same(T::WaitForInstaller), same(T::AskRestart), same(KW), same(KW), same(T::Report), same(KW),
      same(T::Report), same(N)}},
    {"the replaced executable, restart asked before",
     with(newVersion(false),
          [](UpdateEvent& e) {
              e.executable = "/other";
              e.restartAsked = true;
          }),
     {same(KW), same(T::WaitForInstaller), same(N), same(KW), same(KW), same(T::Report), same(KW), same(T::Report),
      same(N)}},
    {"probes failed",
     with(ev(K::ProbesEnded), [](UpdateEvent& e) { e.passed = false; }),
     {same(T::ProbesFailed),
      {S::Rejected, T::ProbesFailed},
      {S::Rejected, T::ProbesFailed},
      same(T::ProbesFailed),
      same(T::ProbesFailed),
      same(T::ProbesFailed),
      same(T::ProbesFailed),
      same(T::ProbesFailed),
      same(T::ProbesFailed)}},
    {"probes passed, exchange accepted",
     with(ev(K::ProbesEnded),
          [](UpdateEvent& e) {
              e.passed = true;
              e.anyExchangeAccepted = true;
          }),
     {same(T::CommitRefused),
      same(N),
      {S::Committed, T::Committed},
      same(T::CommitRefused),
      same(T::CommitRefused),
      same(T::CommitRefused),
      same(T::CommitRefused),
      same(T::CommitRefused),
      same(T::CommitRefused)}},
    {"the entry of another package",
     with(ev(K::EntryArrives), [](UpdateEvent& e) { e.md5 = "other"; }),
     {same(T::SkipInProgress), same(T::SkipInProgress), same(T::SkipInProgress), same(T::SkipInProgress),
      same(T::SkipInProgress), same(T::SkipInProgress), same(T::SkipInProgress), same(T::SkipInProgress),
      same(T::Begin)}},
    {"the entry of the same package",
     ev(K::EntryArrives),
     {same(T::SkipInProgress), same(T::SkipInProgress), same(T::SkipInProgress), same(T::SkipInProgress),
      same(T::SkipInProgress), same(T::SkipInProgress), same(T::SkipInProgress), same(T::SkipInProgress),
      same(T::ReportAgain)}},
    {"another package while the last watcher runs",
     with(ev(K::EntryArrives),
          [](UpdateEvent& e) {
              e.md5 = "other";
              e.watcherRuns = true;
          }),
     {same(T::SkipInProgress), same(T::SkipInProgress), same(T::SkipInProgress), same(T::SkipInProgress),
      same(T::SkipInProgress), same(T::SkipInProgress), same(T::SkipInProgress), same(T::SkipInProgress),
      same(T::WaitForWatcher)}},
    {"an entry on a host with agentUpdates=0",
     with(ev(K::EntryArrives), [](UpdateEvent& e) { e.updatesRefused = true; }),
     {same(T::RefuseByHost), same(T::RefuseByHost), same(T::RefuseByHost), same(T::RefuseByHost), same(T::RefuseByHost),
      same(T::RefuseByHost), same(T::RefuseByHost), same(T::RefuseByHost), same(T::RefuseByHost)}},
    {"the watcher cannot be started",
     ev(K::WatcherNotStarted),
     {{S::Reported, N}, same(N), same(N), same(N), same(N), same(N), same(N), same(N), same(N)}},
    {"the report accepted",
     ev(K::ReportAccepted),
     {same(N), same(N), same(N), same(N), same(N), {S::Reported, N}, same(N), {S::Reported, N}, same(N)}},
    {"first watcher asks",
     ev(K::WatcherAsks, R::FirstWatcher),
     {same(T::Install), same(T::RollBack), same(T::Watch), same(T::RollBack), same(T::RollBack), same(T::Leave),
      same(T::RollBack), same(T::Leave), same(T::Leave)}},
    {"later watcher asks",
     ev(K::WatcherAsks, R::LaterWatcher),
     {same(T::RollBack), same(T::RollBack), same(T::Watch), same(T::RollBack), same(T::RollBack), same(T::Leave),
      same(T::RollBack), same(T::Leave), same(T::Leave)}},
    {"watcher asks, a restart wanted",
     ev(K::WatcherAsks, R::FirstWatcher),
     {same(T::Install), same(T::RollBack), same(T::RestartService), same(T::RollBack), same(T::RollBack),
      same(T::Leave), same(T::RollBack), same(T::Leave), same(T::Leave)},
     kNow + 1,
     true},
    {"watcher asks at the deadline",
     ev(K::WatcherAsks, R::LaterWatcher),
     {same(T::RollBack), same(T::RollBack), same(T::RollBack), same(T::RollBack), same(T::RollBack), same(T::Leave),
      same(T::RollBack), same(T::Leave), same(T::Leave)},
     kNow},
    {"watcher asks about another update",
     with(ev(K::WatcherAsks, R::FirstWatcher), [](UpdateEvent& e) { e.fileId = 1; }),
     {same(T::OtherUpdate), same(T::OtherUpdate), same(T::OtherUpdate), same(T::OtherUpdate), same(T::OtherUpdate),
      same(T::OtherUpdate), same(T::OtherUpdate), same(T::OtherUpdate), same(T::OtherUpdate)}},
    {"a watcher counts itself in",
     ev(K::WatcherStarts),
     {same(N), same(N), same(N), same(N), same(N), same(N), same(N), same(N), same(N)}},
    {"the folder is backed up",
     ev(K::FolderBackedUp),
     {same(N), same(N), same(N), same(N), same(N), same(N), same(N), same(N), same(N)}},
    {"the installer's process is known",
     ev(K::InstallerRuns),
     {same(N), same(N), same(N), same(N), same(N), same(N), same(N), same(N), same(N)}},
    {"a step of the install failed",
     ev(K::StepFailed),
     {same(T::RollBack), same(T::RollBack), same(T::RollBack), same(T::RollBack), same(T::RollBack), same(T::RollBack),
      same(T::RollBack), same(T::RollBack), same(T::RollBack)}},
    {"the installer starts",
     ev(K::InstallerStarts),
     {{S::Installing, T::RunInstaller}, same(N), same(N), same(N), same(N), same(N), same(N), same(N), same(N)}},
    {"the installer ends with 0",
     with(ev(K::InstallerEnded), [](UpdateEvent& e) { e.result = 0; }),
     {same(T::AwaitGrace),
      {S::Installed, T::AwaitGrace},
      same(T::AwaitGrace),
      same(T::AwaitGrace),
      same(T::AwaitGrace),
      same(T::AwaitGrace),
      same(T::AwaitGrace),
      same(T::AwaitGrace),
      same(T::AwaitGrace)}},
    {"the installer ends with 3",
     with(ev(K::InstallerEnded), [](UpdateEvent& e) { e.result = 3; }),
     {same(T::RollBack),
      {S::InstallFailed, T::RollBack},
      same(T::RollBack),
      same(T::RollBack),
      same(T::RollBack),
      same(T::RollBack),
      same(T::RollBack),
      same(T::RollBack),
      same(T::RollBack)}},
    {"the installer's grace ends, the old agent still runs",
     with(ev(K::GraceEnded), [](UpdateEvent& e) { e.passed = true; }),
     {same(T::RestartService), same(T::RestartService), same(T::RestartService), same(T::RestartService),
      same(T::RestartService), same(T::RestartService), same(T::RestartService), same(T::RestartService),
      same(T::RestartService)}},
    {"a rollback begins",
     with(ev(K::RollbackBegins), [](UpdateEvent& e) { e.text = "why"; }),
     {{S::RollingBack, T::RollBack},
      {S::RollingBack, T::RollBack},
      {S::RollingBack, T::RollBack},
      {S::RollingBack, T::RollBack},
      {S::RollingBack, T::RollBack},
      same(N),
      {S::RollingBack, T::RollBack},
      same(N),
      same(N)}},
    {"the rollback ends",
     ev(K::RollbackEnded),
     {same(N), same(N), same(N), same(N), same(N), same(N), {S::RolledBack, T::StartService}, same(N), same(N)}},
    {"the service does not start after the rollback",
     ev(K::ServiceStartFailed),
     {same(N), same(N), same(N), same(N), same(N), same(N), same(N), same(N), same(N)}},
    {"the update installer, the agent's product here and an MSI carried",
     with(ev(K::PackageRuns),
          [](UpdateEvent& e) {
              e.passed = true;
              e.carriesMsi = true;
          }),
     {same(T::InstallThroughMsi), same(T::InstallThroughMsi), same(T::InstallThroughMsi), same(T::InstallThroughMsi),
      same(T::InstallThroughMsi), same(T::InstallThroughMsi), same(T::InstallThroughMsi), same(T::InstallThroughMsi),
      same(T::InstallThroughMsi)}},
    {"the update installer, no product of the agent here",
     with(ev(K::PackageRuns), [](UpdateEvent& e) { e.carriesMsi = true; }),
     {same(T::SwapExecutable), same(T::SwapExecutable), same(T::SwapExecutable), same(T::SwapExecutable),
      same(T::SwapExecutable), same(T::SwapExecutable), same(T::SwapExecutable), same(T::SwapExecutable),
      same(T::SwapExecutable)}},
    {"status asks",
     ev(K::StatusAsked),
     {same(N), same(T::AwaitsCommit), same(T::AwaitsCommit), same(N), same(N), same(N), same(N), same(N), same(N)}},
    {"status asks at the deadline",
     ev(K::StatusAsked),
     {same(N), same(N), same(N), same(N), same(N), same(N), same(N), same(N), same(N)},
     kNow},
    {"another module's install asks for the place",
     ev(K::PlaceAsked),
     {same(T::OwnsPlace), same(T::OwnsPlace), same(T::OwnsPlace), same(T::OwnsPlace), same(T::OwnsPlace),
      same(T::OwnsPlace), same(T::OwnsPlace), same(T::OwnsPlace), same(N)}},
};

UpdateRecord recordIn(S state, const Row& row) {
    return transition_cases::recordIn(state, row.deadline == kNow, row.restartWanted);
}

TEST(UpdateTransitionTest, TheNextStateAndStepForEachEventAndState) {
    for (const Row& row : kRows) {
        for (int column = 0; column < kStates; ++column) {
            const S state = static_cast<S>(column);
            SCOPED_TRACE(std::string(row.label) + ", in state " + updateStateName(state));
            const UpdateTransition t = updateTransition(recordIn(state, row), row.event);
            const Next& want = row.next[column];
            ASSERT_TRUE(t.record.has_value());
            EXPECT_EQ(updateStateName(want.same ? state : want.state), std::string(updateStateName(t.record->state)));
            EXPECT_EQ(static_cast<int>(want.step), static_cast<int>(t.step));
            // A transition that moves the state is one to write.
            if (t.record->state != state) {
                EXPECT_TRUE(t.changed);
            }
        }
    }
}

TEST(UpdateTransitionTest, EveryEventHasARow) {
    for (int kind = 0; kind <= static_cast<int>(K::PlaceAsked); ++kind) {
        bool found = false;
        for (const Row& row : kRows) found = found || static_cast<int>(row.event.kind) == kind;
        EXPECT_TRUE(found) << "event " << kind;
    }
}

TEST(UpdateTransitionTest, WithoutARecord) {
    struct Case {
        UpdateEvent event;
        T step;
    };
    const Case cases[] = {
        {ev(K::EntryArrives), T::Begin},
        {with(ev(K::EntryArrives), [](UpdateEvent& e) { e.recordFileExists = true; }), T::RefuseUnreadable},
        {ev(K::AgentStarts, R::AgentAtStart), T::Nothing},
        {newVersion(), T::Nothing},
        {ev(K::WatcherAsks, R::FirstWatcher), T::Leave},
        {ev(K::RollbackBegins), T::Leave},
        {ev(K::StatusAsked), T::Nothing},
        {ev(K::PlaceAsked), T::Nothing},
        {with(ev(K::PackageRuns), [](UpdateEvent& e) { e.passed = true; }), T::SwapExecutable},
    };
    for (const Case& c : cases) {
        const UpdateTransition t = updateTransition(std::nullopt, c.event);
        EXPECT_EQ(static_cast<int>(c.step), static_cast<int>(t.step)) << static_cast<int>(c.event.kind);
        EXPECT_FALSE(t.changed);
        EXPECT_FALSE(t.record.has_value());
    }
    // The one event that makes a record where there is none.
    UpdateEvent begins = ev(K::UpdateBegins);
    begins.begun.md5 = kMd5;
    begins.begun.state = S::Reported;
    const UpdateTransition t = updateTransition(std::nullopt, begins);
    EXPECT_EQ(static_cast<int>(T::Begin), static_cast<int>(t.step));
    ASSERT_TRUE(t.changed && t.record.has_value());
    EXPECT_EQ(S::Prepared, t.record->state);
    EXPECT_EQ(kMd5, t.record->md5);
}

// What each change records besides the state, and the failure texts it gives.
TEST(UpdateTransitionTest, TheFieldsAndTextsItRecords) {
    const Row plain{"", {}, {}};
    UpdateRecord installing = recordIn(S::Installing, plain);

    UpdateEvent starts = ev(K::AgentStarts, R::AgentAtStart);
    starts.text = "process 42 started";
    UpdateTransition t = updateTransition(installing, starts);
    EXPECT_EQ(3, t.record->starts);
    EXPECT_EQ("process 42 started", t.record->note);

    UpdateEvent ended = ev(K::InstallerEnded);
    ended.now = kNow + 50;
    t = updateTransition(installing, ended);
    EXPECT_TRUE(t.record->installerResultKnown);
    // The deadline runs from the installer's end.
    EXPECT_EQ(kNow + 50 + 900, t.record->deadline);
    ended.result = 3;
    t = updateTransition(installing, ended);
    EXPECT_EQ("update failed: execute .\\journal\\update-installer.exe, ret = 3.", t.failure);

    UpdateEvent asks = ev(K::WatcherAsks, R::LaterWatcher);
    const std::pair<S, const char*> rollbacks[] = {
        {S::Prepared, "update failed: interrupted before its installer ran."},
        {S::Installing, "update failed: interrupted while its installer ran, its result is unknown."},
        {S::InstallFailed, "update failed: execute .\\journal\\update-installer.exe, ret = 3."},
        {S::Rejected, "update failed: restart more than 3 times in 5 minute."},
    };
    for (const auto& r : rollbacks) EXPECT_EQ(r.second, updateTransition(recordIn(r.first, plain), asks).failure);
    UpdateEvent stepFailed = ev(K::StepFailed);
    stepFailed.text = "its journal cannot be written.";
    EXPECT_EQ("update failed: its journal cannot be written.", updateTransition(installing, stepFailed).failure);
    UpdateRecord late = recordIn(S::Installed, plain);
    late.deadline = kNow;
    EXPECT_EQ(
        "update failed: the new version did not commit within 900 seconds: started 2 times, last: process 7 "
        "started.",
        updateTransition(late, asks).failure);

    // A rollback keeps the first failure; its end adds what went wrong.
    UpdateEvent begins = ev(K::RollbackBegins);
    begins.text = "later reason";
    UpdateRecord rolling = recordIn(S::RollingBack, plain);
    EXPECT_EQ("update failed: restart more than 3 times in 5 minute.",
              updateTransition(rolling, begins).record->failure);
    EXPECT_EQ(kUpdateFailed, updateTransition(installing, begins).record->outcome);
    UpdateEvent rolledBack = ev(K::RollbackEnded);
    rolledBack.text = "why.";
    rolledBack.problems = {"service BrimlockSvc did not stop, error = 5", "an agent still holds x"};
    EXPECT_EQ(
        "why. Then the rollback was incomplete: service BrimlockSvc did not stop, error = 5; an agent still "
        "holds x.",
        updateTransition(rolling, rolledBack).record->failure);
    rolledBack.kind = K::ServiceStartFailed;
    EXPECT_EQ(
        "why. Then the rollback was incomplete: service BrimlockSvc did not stop, error = 5; an agent still "
        "holds x.",
        updateTransition(recordIn(S::RolledBack, plain), rolledBack).record->failure);

    UpdateEvent replaced = newVersion(false);
    replaced.executable = "/other";
    t = updateTransition(recordIn(S::Installed, plain), replaced);
    EXPECT_TRUE(t.record->restartWanted);
    EXPECT_EQ("an agent ran the replaced executable", t.record->note);
    UpdateRecord wanted = recordIn(S::Installed, plain);
    wanted.restartWanted = true;
    EXPECT_FALSE(updateTransition(wanted, ev(K::WatcherAsks, R::FirstWatcher)).record->restartWanted);

    UpdateEvent noExchange = newVersion();
    noExchange.anyExchangeAccepted = false;
    EXPECT_EQ("its probes passed, the control server accepted none of its exchanges",
              updateTransition(recordIn(S::Installed, plain), noExchange).record->note);

    EXPECT_EQ("update failed: its watcher cannot be started.",
              updateTransition(recordIn(S::Prepared, plain), ev(K::WatcherNotStarted)).record->failure);
    EXPECT_EQ(0, updateTransition(recordIn(S::Committed, plain), ev(K::ReportAccepted)).record->outcome);
}

// The version that must commit keeps each exchange to a third of what its
// deadline leaves beside the five minutes of probes, until it has committed; any other
// process keeps its timeout.
TEST(UpdateTransitionTest, TheVersionThatMustCommitBoundsItsExchanges) {
    const Row plain{"", {}, {}};
    struct Case {
        const char* label;
        UpdateEvent event;
        S state;
        int32_t limit;
    };
    const Case cases[] = {
        {"counted at its start", ev(K::AgentStarts, R::AgentAtStart), S::Installing, 200},
        {"in its loop while the installer runs", newVersion(false), S::Installing, 200},
        {"before its probes", newVersion(false), S::Installed, 200},
        {"awaiting an accepted exchange", with(newVersion(), [](UpdateEvent& e) { e.anyExchangeAccepted = false; }),
         S::Installed, 200},
        {"at its commit", newVersion(), S::Installed, 0},
        {"the old version", with(newVersion(), [](UpdateEvent& e) { e.startCounted = false; }), S::Installed, 0},
        {"the report of a settled outcome", newVersion(), S::RolledBack, 0},
        {"a start after the outcome", ev(K::AgentStarts, R::AgentAtStart), S::Committed, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.limit, updateTransition(recordIn(c.state, plain), c.event).exchangeLimit) << c.label;
    }
    EXPECT_EQ(1, commitExchangeLimit(300));
    EXPECT_EQ(1200, commitExchangeLimit(3900));
}

TEST(UpdateTransitionTest, TheFirstWatcherIsTheOneThatCountedItselfFirst) {
    UpdateRecord record;
    const std::pair<int, R> cases[] = {{1, R::FirstWatcher}, {2, R::LaterWatcher}, {0, R::LaterWatcher}};
    for (const auto& c : cases) {
        record.watcherRuns = c.first;
        EXPECT_EQ(static_cast<int>(c.second), static_cast<int>(watcherRole(record))) << c.first;
    }
}

TEST(UpdateTransitionTest, TheDeadlineTextSaysWhetherTheNewVersionEverStarted) {
    UpdateRecord record;
    record.deadlineSeconds = 360;
    EXPECT_EQ("update failed: the new version did not commit within 360 seconds: it never started.",
              deadlineFailure(record));
    record.starts = 1;
    EXPECT_EQ("update failed: the new version did not commit within 360 seconds: started 1 times.",
              deadlineFailure(record));
}

}  // namespace
