#include "update/update_transition.h"

#include <algorithm>

#include "deploy/install.h"

namespace {

using Kind = UpdateEventKind;

UpdateTransition stay(const std::optional<UpdateRecord>& record, UpdateStep step) {
    UpdateTransition t;
    t.record = record;
    t.step = step;
    return t;
}

UpdateTransition move(const UpdateRecord& next, UpdateStep step) {
    UpdateTransition t;
    t.record = next;
    t.changed = true;
    t.step = step;
    return t;
}

UpdateTransition rollBack(const UpdateRecord& record, std::string failure) {
    UpdateTransition t = stay(record, UpdateStep::RollBack);
    t.failure = std::move(failure);
    return t;
}

bool sameUpdate(const UpdateRecord& record, const UpdateEvent& event) {
    return record.md5 == event.md5 && record.fileId == event.fileId;
}

UpdateTransition onEntry(const std::optional<UpdateRecord>& record, const UpdateEvent& event) {
    // The operator's choice for this host, before any step.
    if (event.updatesRefused) return stay(record, UpdateStep::RefuseByHost);
    if (!record) return stay(record, event.recordFileExists ? UpdateStep::RefuseUnreadable : UpdateStep::Begin);
    if (record->state != UpdateState::Reported) return stay(record, UpdateStep::SkipInProgress);
    if (record->md5 == event.md5) return stay(record, UpdateStep::ReportAgain);
    // The last update's watcher, still in its pause, holds the watcher's lock: a new
    // update's watcher could not start.
    if (event.watcherRuns) return stay(record, UpdateStep::WaitForWatcher);
    return stay(record, UpdateStep::Begin);
}

UpdateTransition onAgentStart(const UpdateRecord& record, const UpdateEvent& event) {
    if (updateReportDue(record.state)) return stay(record, UpdateStep::Report);
    if (record.state == UpdateState::Reported) return stay(record, UpdateStep::Nothing);
    if (!updateWaitsForCommit(record.state)) return stay(record, UpdateStep::KeepWatcher);
    UpdateRecord next = record;
    ++next.starts;
    next.note = event.text;
    UpdateTransition t = move(next, UpdateStep::CountStart);
    t.exchangeLimit = commitExchangeLimit(record.deadlineSeconds);
    return t;
}

// The new version's probes have passed: it commits once an exchange was accepted.
UpdateTransition afterProbes(const UpdateRecord& record, const UpdateEvent& event) {
    if (!event.anyExchangeAccepted) {
        const std::string note = "its probes passed, the control server accepted none of its exchanges";
        if (!updateWaitsForCommit(record.state) || record.note == note) return stay(record, UpdateStep::AwaitExchange);
        UpdateRecord next = record;
        next.note = note;
        return move(next, UpdateStep::AwaitExchange);
    }
    if (record.state == UpdateState::Installed && record.installerResult == 0 && event.now < record.deadline) {
        UpdateRecord next = record;
        next.state = UpdateState::Committed;
        return move(next, UpdateStep::Committed);
    }
    // The installer has not ended yet: the next accepted exchange tries again.
    if (record.state == UpdateState::Installing && event.now < record.deadline)
        return stay(record, UpdateStep::Nothing);
    return stay(record, UpdateStep::CommitRefused);
}

UpdateTransition onAgentLoop(const std::optional<UpdateRecord>& record, const UpdateEvent& event) {
    if (!record) return stay(record, UpdateStep::Nothing);
    const UpdateRecord& r = *record;
    // After a pause for the installer's end, an update that no longer waits for the
    // commit is left to the next iteration.
    if (event.installerWaits > 0 && !updateWaitsForCommit(r.state)) return stay(record, UpdateStep::Nothing);
    if (updateReportDue(r.state))
        return stay(record, event.exchangeAccepted ? UpdateStep::Report : UpdateStep::Nothing);
    if (r.state == UpdateState::Reported) return stay(record, UpdateStep::Nothing);
    if (!updateWaitsForCommit(r.state)) return stay(record, UpdateStep::KeepWatcher);
    // Only a process counted at its start can be the new version; past the deadline
    // the commit is refused and the watcher rolls back.
    if (!event.startCounted) return stay(record, UpdateStep::KeepWatcher);
    if (r.state == UpdateState::Installed && event.now >= r.deadline) return stay(record, UpdateStep::KeepWatcher);
    if (r.state == UpdateState::Installing) {
        // The checks begin once the installer has ended: its restart of the service
        // comes before it is done, and it normally ends moments later.
        return stay(record,
                    event.installerWaits < kInstallerEndChecks ? UpdateStep::WaitForInstaller : UpdateStep::Nothing);
    }
    if (event.executable != r.executable) {
        // Only a start of the new file can commit: the watcher restarts the service.
        if (event.restartAsked) return stay(record, UpdateStep::Nothing);
        if (r.restartWanted) return stay(record, UpdateStep::AskRestart);
        UpdateRecord next = r;
        next.restartWanted = true;
        next.note = "an agent ran the replaced executable";
        return move(next, UpdateStep::AskRestart);
    }
    if (!event.probesPassed) return stay(record, UpdateStep::RunProbes);
    return afterProbes(r, event);
}

UpdateTransition onProbesEnded(const UpdateRecord& record, const UpdateEvent& event) {
    if (event.passed) return afterProbes(record, event);
    if (!updateWaitsForCommit(record.state)) return stay(record, UpdateStep::ProbesFailed);
    UpdateRecord next = record;
    next.state = UpdateState::Rejected;
    next.failure = "update failed: restart more than 3 times in 5 minute.";
    return move(next, UpdateStep::ProbesFailed);
}

UpdateTransition onWatcherAsks(const UpdateRecord& record, const UpdateEvent& event) {
    switch (record.state) {
        case UpdateState::Prepared:
            if (event.role == UpdateRole::FirstWatcher) return stay(record, UpdateStep::Install);
            return rollBack(record, "update failed: interrupted before its installer ran.");
        case UpdateState::Installing:
            // Only the first watcher runs the installer, and it never asks while it
            // runs: a watcher that finds this state finds the installer's result lost.
            return rollBack(record, "update failed: interrupted while its installer ran, its result is unknown.");
        case UpdateState::InstallFailed:
            return rollBack(record, installerFailure(record));
        case UpdateState::Rejected:
        case UpdateState::RollingBack:
            return rollBack(record, record.failure);
        case UpdateState::Installed: {
            if (event.now >= record.deadline) return rollBack(record, deadlineFailure(record));
            if (!record.restartWanted) return stay(record, UpdateStep::Watch);
            UpdateRecord next = record;
            next.restartWanted = false;
            return move(next, UpdateStep::RestartService);
        }
        case UpdateState::Committed:
        case UpdateState::RolledBack:
        case UpdateState::Reported:
            break;
    }
    return stay(record, UpdateStep::Leave);
}

UpdateTransition onInstallerEnded(const UpdateRecord& record, const UpdateEvent& event) {
    UpdateRecord next = record;
    next.installerResultKnown = true;
    next.installerResult = event.result;
    next.installer = platform::ProcessRecord();
    if (record.state == UpdateState::Installing) {
        next.state = event.result == 0 ? UpdateState::Installed : UpdateState::InstallFailed;
        // The new version starts as the installer ends: its probes and a poll get
        // the whole deadline, however long the installer took.
        if (event.result == 0 && next.deadline < event.now + next.deadlineSeconds) {
            next.deadline = event.now + next.deadlineSeconds;
        }
    }
    UpdateTransition t = move(next, event.result == 0 ? UpdateStep::AwaitGrace : UpdateStep::RollBack);
    if (event.result != 0) t.failure = installerFailure(next);
    return t;
}

std::string rollbackFailure(const UpdateEvent& event) {
    std::string incomplete;
    for (const std::string& problem : event.problems) incomplete += (incomplete.empty() ? "" : "; ") + problem;
    return event.text + (incomplete.empty() ? "" : " Then the rollback was incomplete: " + incomplete + ".");
}

// The watcher's events, each only on the record of the update it was started for.
UpdateTransition onWatcherEvent(const UpdateRecord& record, const UpdateEvent& event) {
    UpdateRecord next = record;
    switch (event.kind) {
        case Kind::WatcherStarts:
            ++next.watcherRuns;
            return move(next, UpdateStep::Nothing);
        case Kind::WatcherAsks:
            return onWatcherAsks(record, event);
        case Kind::FolderBackedUp:
            // Recorded before the move, so that a rollback knows whether a folder
            // existed to give back.
            next.hadBackup = event.passed;
            return move(next, UpdateStep::Nothing);
        case Kind::StepFailed:
            // Nothing the install did before is kept: the known-good version goes back.
            return rollBack(record, "update failed: " + event.text);
        case Kind::InstallerStarts:
            if (record.state != UpdateState::Prepared) return stay(record, UpdateStep::Nothing);
            next.state = UpdateState::Installing;
            next.installerStarted = true;
            next.deadline = event.now + next.deadlineSeconds;
            return move(next, UpdateStep::RunInstaller);
        case Kind::InstallerRuns:
            next.installer = event.process;
            return move(next, UpdateStep::Nothing);
        case Kind::InstallerEnded:
            return onInstallerEnded(record, event);
        case Kind::GraceEnded:
            // An installer that did not have the service restarted leaves the old
            // agent running, which can never commit.
            return stay(record, event.passed ? UpdateStep::RestartService : UpdateStep::Watch);
        case Kind::RollbackBegins:
            // A commit that came first stands.
            if (updateSettled(record.state)) return stay(record, UpdateStep::Nothing);
            if (record.state != UpdateState::RollingBack) next.failure = event.text;
            next.state = UpdateState::RollingBack;
            next.outcome = kUpdateFailed;
            return move(next, UpdateStep::RollBack);
        case Kind::RollbackEnded:
            if (record.state != UpdateState::RollingBack) return stay(record, UpdateStep::Nothing);
            next.state = UpdateState::RolledBack;
            next.failure = rollbackFailure(event);
            return move(next, UpdateStep::StartService);
        case Kind::ServiceStartFailed:
            // Added while no agent can have reported the outcome yet.
            if (record.state != UpdateState::RolledBack) return stay(record, UpdateStep::Nothing);
            next.failure = rollbackFailure(event);
            return move(next, UpdateStep::Nothing);
        default:
            return stay(record, UpdateStep::Nothing);
    }
}

bool isWatcherEvent(Kind kind) {
    switch (kind) {
        case Kind::WatcherStarts:
        case Kind::WatcherAsks:
        case Kind::FolderBackedUp:
        case Kind::StepFailed:
        case Kind::InstallerStarts:
        case Kind::InstallerRuns:
        case Kind::InstallerEnded:
        case Kind::GraceEnded:
        case Kind::RollbackBegins:
        case Kind::RollbackEnded:
        case Kind::ServiceStartFailed:
            return true;
        default:
            return false;
    }
}

// The new version on its way to the commit, in its loop or after its probes.
UpdateTransition onTheWayToCommit(const std::optional<UpdateRecord>& record, const UpdateEvent& event) {
    UpdateTransition t = event.kind == Kind::AgentLoops ? onAgentLoop(record, event)
                         : record                       ? onProbesEnded(*record, event)
                                                        : stay(record, UpdateStep::Nothing);
    // The version that must commit keeps its exchanges within its deadline until
    // the commit; the report after it takes the exchange's own timeout.
    const bool mayCommit = event.startCounted && t.record && updateWaitsForCommit(t.record->state);
    if (mayCommit) t.exchangeLimit = commitExchangeLimit(t.record->deadlineSeconds);
    return t;
}

UpdateTransition onBegin(const std::optional<UpdateRecord>& record, const UpdateEvent& event) {
    // A new update replaces only a record whose outcome has reached the server.
    if (record && record->state != UpdateState::Reported) return stay(record, UpdateStep::SkipInProgress);
    UpdateRecord next = event.begun;
    next.state = UpdateState::Prepared;
    return move(next, UpdateStep::Begin);
}

// The events of the agent and of `status` that find a record.
UpdateTransition onRecordEvent(const UpdateRecord& r, const UpdateEvent& event) {
    UpdateRecord next = r;
    switch (event.kind) {
        case Kind::AgentStarts:
            return onAgentStart(r, event);
        case Kind::WatcherNotStarted:
            // Nothing of the agent has changed before the watcher runs: the update ends
            // here, and its package is not tried again.
            if (r.state != UpdateState::Prepared) return stay(r, UpdateStep::Nothing);
            next.state = UpdateState::Reported;
            next.outcome = kUpdateFailed;
            next.failure = "update failed: its watcher cannot be started.";
            return move(next, UpdateStep::Nothing);
        case Kind::ReportAccepted:
            if (!updateReportDue(r.state)) return stay(r, UpdateStep::Nothing);
            next.outcome = r.state == UpdateState::Committed ? 0 : kUpdateFailed;
            next.state = UpdateState::Reported;
            return move(next, UpdateStep::Nothing);
        case Kind::StatusAsked:
            // The new version checks itself (five probes, minutes) before its first
            // poll, as an install holds the loop; until the update's deadline.
            return stay(r, updateWaitsForCommit(r.state) && event.now < r.deadline ? UpdateStep::AwaitsCommit
                                                                                   : UpdateStep::Nothing);
        case Kind::PlaceAsked:
            // Until its outcome has reached the server, a rollback may still put the
            // folder back.
            return stay(r, r.state == UpdateState::Reported ? UpdateStep::Nothing : UpdateStep::OwnsPlace);
        default:
            return stay(r, UpdateStep::Nothing);
    }
}

}  // namespace

UpdateTransition updateTransition(const std::optional<UpdateRecord>& record, const UpdateEvent& event) {
    switch (event.kind) {
        case Kind::EntryArrives:
            return onEntry(record, event);
        case Kind::AgentLoops:
        case Kind::ProbesEnded:
            return onTheWayToCommit(record, event);
        case Kind::UpdateBegins:
            return onBegin(record, event);
        case Kind::PackageRuns:
            // Only a product of the system's installer in this folder is upgraded
            // through it; a copy from the zip, or a package without an MSI, swaps the file.
            return stay(record,
                        event.passed && event.carriesMsi ? UpdateStep::InstallThroughMsi : UpdateStep::SwapExecutable);
        default:
            break;
    }
    if (!record) return stay(record, isWatcherEvent(event.kind) ? UpdateStep::Leave : UpdateStep::Nothing);
    if (!isWatcherEvent(event.kind)) return onRecordEvent(*record, event);
    // Another update is not this watcher's to change or undo.
    if (!sameUpdate(*record, event)) return stay(record, UpdateStep::OtherUpdate);
    return onWatcherEvent(*record, event);
}

int32_t commitExchangeLimit(int32_t deadlineSeconds) {
    return std::max<int32_t>(1, (deadlineSeconds - kStartProbeSeconds) / 3);
}

UpdateRole watcherRole(const UpdateRecord& record) {
    return record.watcherRuns == 1 ? UpdateRole::FirstWatcher : UpdateRole::LaterWatcher;
}

std::string installerFailure(const UpdateRecord& record) {
    return "update failed: execute " + std::string(kUpdatePackageFile) +
           ", ret = " + std::to_string(record.installerResult) + ".";
}

std::string deadlineFailure(const UpdateRecord& record) {
    std::string text = "update failed: the new version did not commit within " +
                       std::to_string(record.deadlineSeconds) + " seconds";
    if (record.starts == 0) return text + ": it never started.";
    text += ": started " + std::to_string(record.starts) + " times";
    return text + (record.note.empty() ? std::string(".") : ", last: " + record.note + ".");
}
