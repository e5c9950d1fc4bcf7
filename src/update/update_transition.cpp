#include "update/update_transition.h"

namespace {

UpdateDecision step(UpdateStep next) { return UpdateDecision{next, std::string()}; }

UpdateDecision rollBack(std::string failure) { return UpdateDecision{UpdateStep::RollBack, std::move(failure)}; }

UpdateDecision forAgent(const UpdateRecord& record, const UpdateCaller& caller) {
    if (updateReportDue(record.state)) return step(UpdateStep::Report);
    if (record.state == UpdateState::Reported) return step(UpdateStep::Nothing);
    if (!updateWaitsForCommit(record.state)) return step(UpdateStep::KeepWatcher);
    if (caller.role == UpdateRole::AgentAtStart) return step(UpdateStep::CountStart);
    // Only a process counted at its start can be the new version; past the deadline
    // the commit is refused and the watcher rolls back.
    if (!caller.startCounted) return step(UpdateStep::KeepWatcher);
    if (record.state == UpdateState::Installed && caller.now >= record.deadline) return step(UpdateStep::KeepWatcher);
    return step(UpdateStep::CheckAndCommit);
}

UpdateDecision forWatcher(const UpdateRecord& record, const UpdateCaller& caller) {
    switch (record.state) {
        case UpdateState::Prepared:
            if (caller.role == UpdateRole::FirstWatcher) return step(UpdateStep::Install);
            return rollBack("update failed: interrupted before its installer ran.");
        case UpdateState::Installing:
            // Only the first watcher runs the installer, and it never asks while it
            // runs: a watcher that finds this state finds the installer's result lost.
            return rollBack("update failed: interrupted while its installer ran, its result is unknown.");
        case UpdateState::InstallFailed:
            return rollBack(installerFailure(record));
        case UpdateState::Rejected:
        case UpdateState::RollingBack:
            return rollBack(record.failure);
        case UpdateState::Installed:
            if (caller.now >= record.deadline) return rollBack(deadlineFailure(record));
            return step(record.restartWanted ? UpdateStep::RestartService : UpdateStep::Watch);
        case UpdateState::Committed:
        case UpdateState::RolledBack:
        case UpdateState::Reported:
            break;
    }
    return step(UpdateStep::Leave);
}

}  // namespace

UpdateDecision nextUpdateStep(const UpdateRecord& record, const UpdateCaller& caller) {
    const bool agent = caller.role == UpdateRole::AgentAtStart || caller.role == UpdateRole::AgentInLoop;
    return agent ? forAgent(record, caller) : forWatcher(record, caller);
}

UpdateRole watcherRole(const UpdateRecord& record) {
    return record.watcherRuns == 1 ? UpdateRole::FirstWatcher : UpdateRole::LaterWatcher;
}

std::string installerFailure(const UpdateRecord& record) {
    return "update failed: execute " + std::string(kUpdatePackageFile) + ", ret = " +
           std::to_string(record.installerResult) + ".";
}

std::string deadlineFailure(const UpdateRecord& record) {
    std::string text = "update failed: the new version did not commit within " +
                       std::to_string(record.deadlineSeconds) + " seconds";
    if (record.starts == 0) return text + ": it never started.";
    text += ": started " + std::to_string(record.starts) + " times";
    return text + (record.note.empty() ? std::string(".") : ", last: " + record.note + ".");
}
