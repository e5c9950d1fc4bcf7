#pragma once
// The one rule of an update of the agent itself: from the record and who asks, the
// next step. The agent asks at its start and in every iteration of its loop; the
// watcher asks at its start and after every pause. The first watcher of an update
// runs its installer; any later one finds the update cut short and rolls it back.
// Pure: it reads nothing but its arguments and changes nothing.

#include <cstdint>
#include <string>

#include "update/update_record.h"

enum class UpdateRole {
    AgentAtStart,  // an agent process starting, before it touches any module
    AgentInLoop,   // an agent process in an iteration of its loop
    FirstWatcher,  // the watcher started for the update by the agent that began it
    LaterWatcher,  // a watcher started again, after the first one ended or died
};

enum class UpdateStep {
    Nothing,         // nothing is left for this caller to do
    Report,          // agent: the settled outcome goes to the control server
    KeepWatcher,     // agent: the watcher carries the update on; one is started when none runs
    CountStart,      // agent at start: this start is recorded, then the checks follow in its loop
    CheckAndCommit,  // agent in its loop: the new version's checks, then its commit
    Install,         // first watcher: the module's stop script, the backup, the installer
    Watch,           // watcher: waits for the commit until the deadline
    RestartService,  // watcher: an agent runs the replaced executable; the service is restarted
    RollBack,        // watcher: the known-good version goes back; `failure` says why
    Leave,           // watcher: the update is settled (or not its own); the watcher ends
};

struct UpdateDecision {
    UpdateStep step = UpdateStep::Nothing;
    std::string failure;  // for RollBack: the failure text recorded and reported
};

// Who asks, beyond the role: the time now (seconds since 1970), and for the agent
// in its loop whether its own start was counted, i.e. it started while the update
// waited for its commit. Only such a process can be the new version; the one that
// began the update, or one started before the installer ran, never commits.
struct UpdateCaller {
    UpdateRole role = UpdateRole::AgentInLoop;
    int64_t now = 0;
    bool startCounted = false;
};

// The next step for the caller. A watcher is told RollBack with the failure text
// for every state the update cannot go on from; an agent never rolls back itself.
UpdateDecision nextUpdateStep(const UpdateRecord& record, const UpdateCaller& caller);

// The watcher's role from the record it has counted itself in: the first watcher
// of an update is the one that counted watcherRuns up to 1.
UpdateRole watcherRole(const UpdateRecord& record);

// The failure texts of the rule, for the watcher's own failures too.
std::string installerFailure(const UpdateRecord& record);
std::string deadlineFailure(const UpdateRecord& record);
