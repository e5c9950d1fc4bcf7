#pragma once
// The one transition function of an update of the agent itself: from the record
// (none when there is no update) and an event, the next record and the step the
// caller carries out. Every change of the record is made here: the agent, the
// watcher and `status` only tell what happened, carry the step out, and keep what
// the function returned (update_events.h writes it under the update's lock).
// Pure: it reads nothing but its arguments and changes nothing.
//
// The update's states and who moves them (docs/architecture.md draws the table):
//   prepared      -> installing (first watcher: the backup, then the installer starts)
//                 -> rollingBack (a later watcher: cut short before its installer)
//                 -> reported (the first watcher could not be started)
//   installing    -> installed / installFailed (the installer's end and result)
//                 -> rollingBack (a later watcher: the installer's result is lost)
//   installed     -> committed (the new version: probes passed, an exchange accepted,
//                    before the deadline)
//                 -> rejected (the new version's probes failed)
//                 -> rollingBack (a watcher at the deadline)
//   installFailed, rejected -> rollingBack (a watcher)
//   rollingBack   -> rolledBack (the watcher put the known-good version back)
//   committed, rolledBack -> reported (the control server accepted the report)

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "update/update_record.h"

enum class UpdateRole {
    AgentAtStart,  // an agent process starting, before it touches any module
    AgentInLoop,   // an agent process in an iteration of its loop
    FirstWatcher,  // the watcher started for the update by the agent that began it
    LaterWatcher,  // a watcher started again, after the first one ended or died
};

enum class UpdateEventKind {
    // The agent.
    EntryArrives,       // the control server's entry for the agent (moduleId 6)
    UpdateBegins,       // the package is checked and the known-good copy kept: `begun` is the new record
    AgentStarts,        // an agent process starts (role AgentAtStart)
    AgentLoops,         // an agent in an iteration of its loop (role AgentInLoop)
    ProbesEnded,        // the new version's start probes ended (`passed`)
    WatcherNotStarted,  // the agent that began the update could not start its watcher
    ReportAccepted,     // the control server accepted the report of the settled outcome
    // The watcher.
    WatcherStarts,       // a watcher counts itself in
    WatcherAsks,         // a watcher at its start or after a pause (role First/LaterWatcher)
    FolderBackedUp,      // the stop script ran; `passed`: a module folder existed to move
    StepFailed,          // a step of the first watcher's install failed: `text` says what
    InstallerStarts,     // the backup is made, the installer is about to run
    InstallerRuns,       // the installer's process (`process`)
    InstallerEnded,      // the installer ended with `result`
    GraceEnded,          // the installer's grace for its restart is over; `passed`: the old agent still runs
    RollbackBegins,      // a watcher rolls back for `text`
    RollbackEnded,       // the known-good version is back; `problems`, and `text` what the system's installer adds
    ServiceStartFailed,  // the service did not start after the rollback (`problems` now holds it too)
    // The update installer (Windows), which has no record of its own.
    PackageRuns,  // `passed`: the system's installer has the agent in this folder; `carriesMsi`
    // Anyone.
    StatusAsked,  // `status`, or the agent's own status: does an update hold the agent?
    PlaceAsked,   // another module's install: does the update own its installPath?
};

enum class UpdateStep {
    Nothing,  // nothing is left for this caller to do
    // The agent, for an entry.
    Begin,             // no update stands in the way: check and keep, then start the watcher
    RefuseByHost,      // agentUpdates=0: refused before any step, as the first step's failure
    RefuseUnreadable,  // the record cannot be read: it may name an update under way
    SkipInProgress,    // one update at a time; its own report comes at its end
    ReportAgain,       // the same package: its outcome is reported again, nothing is tried
    WaitForWatcher,    // the last update's watcher still runs; the next poll asks again
    // The agent at its start and in its loop.
    Report,            // the settled outcome goes to the control server
    KeepWatcher,       // the watcher carries the update on; one is started when none runs
    CountStart,        // at start: this start is recorded, then the checks follow in its loop
    WaitForInstaller,  // in its loop: the installer that restarted this version has not ended; pause, ask again
    AskRestart,        // this process runs a file the installer has replaced: the watcher restarts the service
    RunProbes,         // the new version's start probes, then ProbesEnded
    ProbesFailed,      // the probes failed: the record says rejected, the watcher rolls back
    AwaitExchange,     // probes passed, no exchange accepted yet
    Committed,         // the record says committed: the success report follows
    CommitRefused,     // the commit came too late or in a state that takes none
    // The watcher.
    Install,         // first watcher: the module's stop script, the backup, the installer
    RunInstaller,    // the record says installing: the installer runs
    AwaitGrace,      // the installer ended with 0: its restart of the service gets a grace
    Watch,           // waits for the commit until the deadline
    RestartService,  // an agent runs the replaced executable, or the old one still runs
    RollBack,        // the known-good version goes back; `failure` says why
    StartService,    // the rollback is recorded settled: the service is started
    Leave,           // the update is settled, or not this watcher's: the watcher ends
    OtherUpdate,     // the record names another update: the watcher ends
    // The update installer.
    InstallThroughMsi,  // the product's upgrade through msiexec, so that Windows' record names the new version
    SwapExecutable,     // the new executable swapped in, the service restarted
    // Anyone.
    AwaitsCommit,  // StatusAsked: the new version checks itself before the deadline
    OwnsPlace,     // PlaceAsked: the update owns its installPath until it is reported
};

struct UpdateEvent {
    UpdateEventKind kind = UpdateEventKind::AgentLoops;
    UpdateRole role = UpdateRole::AgentInLoop;
    int64_t now = 0;  // seconds since 1970
    // The update the caller acts for (its md5 and fileId); a watcher's events change
    // only that update's record. For EntryArrives: the entry's package.
    std::string md5;
    int32_t fileId = 0;
    // EntryArrives: this host takes no update of the agent (agentUpdates=0); the
    // record file is there (but may not read); a watcher holds its lock.
    bool updatesRefused = false;
    bool recordFileExists = false;
    bool watcherRuns = false;
    // AgentLoops: what this process knows beyond the record.
    bool startCounted = false;         // it started while the update waited for its commit
    bool exchangeAccepted = false;     // this iteration's exchange was accepted
    bool anyExchangeAccepted = false;  // some exchange of this process was accepted
    bool probesPassed = false;         // its start probes passed
    std::string executable;            // the path of the file this process runs
    bool restartAsked = false;         // it asked for the restart before
    int installerWaits = 0;            // pauses it made in this iteration for the installer's end
    // ProbesEnded, FolderBackedUp, GraceEnded: the outcome; InstallerEnded: the result.
    bool passed = false;
    bool carriesMsi = false;  // PackageRuns: the update package carries the agent's MSI
    int32_t result = 0;
    platform::ProcessRecord process;  // InstallerRuns: the installer
    std::string text;  // AgentStarts: the note; RollbackBegins: the failure; RollbackEnded: the installer's note
    std::vector<std::string> problems;  // RollbackEnded, ServiceStartFailed: what went wrong
    UpdateRecord begun;                 // UpdateBegins: the new update's record
};

struct UpdateTransition {
    std::optional<UpdateRecord> record;  // the next record (as given when nothing changes)
    bool changed = false;                // the record differs and is to be written
    UpdateStep step = UpdateStep::Nothing;
    std::string failure;  // RollBack: the failure text recorded and reported
    // For the agent: the most one exchange may take while this version must still
    // commit, seconds; 0: the exchanges keep their own timeout.
    int32_t exchangeLimit = 0;
};

// How many pauses the new version makes in one iteration of its loop for the
// installer that restarted it to end, and how long each is.
inline constexpr int kInstallerEndChecks = 12;
inline constexpr uint32_t kInstallerEndPauseMs = 5000;

// The most one exchange of a version that must commit takes: its deadline then
// holds the three exchanges on its way to the commit (the metadata request, the
// start-up report and a poll after the probes) at this limit, and the start
// probes, so that an exchange the server never answers costs no good update.
int32_t commitExchangeLimit(int32_t deadlineSeconds);

// The next record and step for `event`.
UpdateTransition updateTransition(const std::optional<UpdateRecord>& record, const UpdateEvent& event);

// The watcher's role from the record it has counted itself in: the first watcher
// of an update is the one that counted watcherRuns up to 1.
UpdateRole watcherRole(const UpdateRecord& record);

// The failure texts of the function.
std::string installerFailure(const UpdateRecord& record);
std::string deadlineFailure(const UpdateRecord& record);
