// The update of the agent itself, the entry with moduleId 6: its start (package
// checked, known-good copy kept, record written, watcher started), the one
// recovery rule at every start, and the checks and the commit by the version that
// starts next, each as the update rule (deploy/update_rule.h) decides from the
// record. The watcher (deploy/update_watcher) runs the installer and rolls back.

#include <optional>

#include "agent/agent.h"
#include "client/send_logs.h"
#include "deploy/agent_update.h"
#include "deploy/install.h"
#include "deploy/interrupted_install.h"
#include "deploy/module_refusals.h"
#include "deploy/module_scripts.h"
#include "deploy/package.h"
#include "deploy/update_journal.h"
#include "deploy/update_rule.h"
#include "log/lifecycle_events.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "log/status_message.h"
#include "platform/clock.h"
#include "platform/detached_process.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/system_info.h"

namespace {

constexpr int32_t kAgentModuleId = 6;
// How long the new version waits, at most, for the installer that restarted it
// to end before its loop goes on (and looks again in the next iteration).
constexpr int kInstallerEndChecks = 12;
constexpr uint32_t kInstallerEndPauseMs = 5000;
// The least time between two watchers started by one agent.
constexpr int64_t kWatcherStartSeconds = 60;

void setNote(const std::string& note) {
    updateUpdateRecord([&](UpdateRecord& r) {
        if (!updateWaitsForCommit(r.state) || r.note == note) return false;
        r.note = note;
        return true;
    });
}

}  // namespace

int Agent::updateAgent(const ModuleInfo& module, const std::vector<ModulePlace>& others) {
    // The refusals of every install: the update moves its installPath aside too.
    if (refuseModuleName(module.name) || refuseInstallPath(module.installPath, settings_.deploy.installRoots) ||
        refuseOverlappingInstallPath(module, others)) {
        return 1;
    }
    if (std::optional<int> answered = answerWithoutAttempt(module)) return *answered;
    return beginUpdate(module);
}

std::optional<int> Agent::answerWithoutAttempt(const ModuleInfo& module) {
    std::optional<UpdateRecord> record = readUpdateRecord();
    if (!record) {
        if (!platform::pathExists(kUpdateRecordFile)) return std::nullopt;
        // It may still name an update under way: none is started over it.
        formatStatusMessage("update refused: journal %s cannot be read.", kUpdateRecordFile);
        logStatusMessage(kError);
        return 4;
    }
    if (record->state != UpdateState::Reported) {
        // One update at a time; its own report comes at its end.
        formatStatusMessage("update of the agent in progress (%s), entry skipped.", updateStateName(record->state));
        logStatusMessage(kInfo);
        update_.reportDeferred = true;
        return 0;
    }
    if (record->md5 == module.md5) {
        // One attempt per package: a server that asks again hears the outcome again.
        setStatusMessage(record->outcome == 0 ? "install succ." : record->failure.c_str());
        getLogger().logLine(kInfo, "update with package %s was made before, its outcome is reported again.\n",
                            quotedText(module.md5).c_str());
        return record->outcome;
    }
    if (updateWatcherRuns()) {
        // The last update's watcher, still in its pause, holds the watcher's lock:
        // a new update's watcher could not start. The next poll asks again.
        setStatusMessage("update of the agent waits for the previous update's watcher to end, entry skipped.");
        logStatusMessage(kInfo);
        update_.reportDeferred = true;
        return 0;
    }
    return std::nullopt;
}

int Agent::beginUpdate(const ModuleInfo& module) {
    UpdateRecord record;
    record.fileId = module.fileId;
    record.name = module.name;
    record.installPath = module.installPath;
    record.md5 = module.md5;
    record.previousVersion = agentVersion();
    record.executable = platform::executablePath();
    record.deadlineSeconds = settings_.updateDeadline;
    // Until the installer starts, the deadline bounds the stop script and the backup.
    record.deadline = platform::currentTime() + settings_.updateDeadline;
    record.scriptTimeout = settings_.deploy.scriptTimeout;
    record.agent = platform::currentProcessRecord();
    // Refused before anything is fetched or written: a record its reader refuses
    // would refuse every later update.
    const std::string refusal = updateTextRefusal(record);
    if (!refusal.empty()) {
        setStatusMessage(refusal.c_str());
        logStatusMessage(kError);
        return 1;
    }
    const DeploySettings deploy = deploySettings();
    if (downloadPackage(deploy, module.uri) == -1) return 1;
    std::string signature;
    if (verifyPackage(deploy, module.uri, module.md5, &signature) == -1) return 2;
    // The package moves out of the agent's own package file, which later installs
    // of other modules use while the update runs; its signature goes beside it, for
    // the package to keep with itself.
    discardUpdatePackage();
    if (record.executable.empty() || !keepKnownGood(record.executable) ||
        platform::movePath(kPackageFile, kUpdatePackageFile) != 0 || !keepUpdateSignature(signature) ||
        !writeNewUpdateRecord(record)) {
        setStatusMessage("update failed: the running agent cannot be kept as the known-good version.");
        logStatusMessage(kError);
        platform::deleteFile(kPackageFile);
        discardUpdatePackage();
        return 4;
    }
    getLogger().logLine(kInfo, "update of the agent from version %s with package %s begins.\n", agentVersion(),
                        quotedText(module.md5).c_str());
    if (!startUpdateWatcher("update")) {
        // Nothing of the agent has changed before the watcher runs: the update ends
        // here, and its package is not tried again.
        const std::string failure = "update failed: its watcher cannot be started.";
        updateUpdateRecord([&](UpdateRecord& r) {
            r.state = UpdateState::Reported;
            r.outcome = kUpdateFailed;
            r.failure = failure;
            return true;
        });
        discardUpdatePackage();
        setStatusMessage(failure.c_str());
        return kUpdateFailed;
    }
    update_.reportDeferred = true;
    return 0;
}

bool Agent::startUpdateWatcher(const std::string& why) {
    std::optional<UpdateRecord> record = readUpdateRecord();
    if (!record) return false;
    // A watcher just started may not hold its lock yet.
    const int64_t now = platform::currentTime();
    if (update_.watcherStarted != 0 && now - update_.watcherStarted < kWatcherStartSeconds) return true;
    update_.watcherStarted = now;
    const std::string folder = platform::workingDirectory();
    const std::string watcher = folder + knownGoodPath(record->executable).substr(1);
    const int error = platform::pathExists(watcher) ? platform::startDetached(watcher, {kUpdateWatchWord, folder})
                                                    : platform::lastErrorCode();
    if (error == 0) {
        getLogger().logLine(kInfo, "update watcher started (%s).\n", why.c_str());
        return true;
    }
    getLogger().logLine(kError, "update watcher %s cannot be started, error = %d.\n",
                        quotedText(platform::nativePath(watcher)).c_str(),
                        error);
    return false;
}

void Agent::keepUpdateWatcher() {
    if (!updateWatcherRuns()) startUpdateWatcher("its watcher was not running");
}

void Agent::recoverAtStart() {
    // The update first: its module folder's backup is its own, and the restore of
    // interrupted installs below never touches it.
    if (std::optional<UpdateRecord> record = readUpdateRecord()) {
        getLogger().logLine(kInfo, "update with package %s found in state %s.\n", quotedText(record->md5).c_str(),
                            updateStateName(record->state));
        const UpdateStep next = nextUpdateStep(*record, {UpdateRole::AgentAtStart, platform::currentTime(), false}).step;
        if (next == UpdateStep::CountStart) {
            const std::string note = "process " + std::to_string(platform::currentProcessId()) + " started";
            update_.startCounted = updateUpdateRecord([&](UpdateRecord& r) {
                                       if (!updateWaitsForCommit(r.state)) return false;
                                       ++r.starts;
                                       r.note = note;
                                       return true;
                                   }).has_value();
        }
        // A due report goes out after the start-up report (advanceUpdate).
        if (next == UpdateStep::CountStart || next == UpdateStep::KeepWatcher) keepUpdateWatcher();
    }
    restoreInterruptedInstalls(deploySettings());
}

void Agent::advanceUpdate(bool exchangeAccepted) {
    if (exchangeAccepted) update_.exchangeAccepted = true;
    std::optional<UpdateRecord> record = readUpdateRecord(false);
    if (!record) return;
    const UpdateCaller caller{UpdateRole::AgentInLoop, platform::currentTime(), update_.startCounted};
    switch (nextUpdateStep(*record, caller).step) {
        case UpdateStep::Report:
            if (exchangeAccepted) sendUpdateReport();
            return;
        case UpdateStep::KeepWatcher:
            // A watcher that died while this agent runs leaves an update no later
            // start may come to finish: it is started again here.
            keepUpdateWatcher();
            return;
        case UpdateStep::CheckAndCommit:
            keepUpdateWatcher();
            checkAndCommitUpdate(*record);
            return;
        default:
            return;
    }
}

void Agent::checkAndCommitUpdate(UpdateRecord record) {
    // The checks begin once the installer has ended: its restart of the service
    // comes before it is done, and it normally ends moments later.
    for (int wait = 0; record.state == UpdateState::Installing && wait < kInstallerEndChecks; ++wait) {
        platform::sleepMs(kInstallerEndPauseMs);
        std::optional<UpdateRecord> now = readUpdateRecord();
        // The watcher records the installer's end (and the deadline it gives) meanwhile.
        refreshStatus();
        if (!now || !updateWaitsForCommit(now->state)) return;
        record = *now;
    }
    if (record.state == UpdateState::Installing) return;
    if (platform::executablePath() != record.executable) {
        // This process runs a file that the installer has replaced since: only a
        // start of the new file can commit. The watcher restarts the service.
        if (update_.restartAsked) return;
        update_.restartAsked = true;
        updateUpdateRecord([](UpdateRecord& r) {
            if (!updateWaitsForCommit(r.state) || r.restartWanted) return false;
            r.restartWanted = true;
            r.note = "an agent ran the replaced executable";
            return true;
        });
        return;
    }
    if (!update_.probed) {
        if (!passesStartProbes(deployWithStatusRefresh(), record.installPath)) {
            updateUpdateRecord([](UpdateRecord& r) {
                if (!updateWaitsForCommit(r.state)) return false;
                r.state = UpdateState::Rejected;
                r.failure = "update failed: restart more than 3 times in 5 minute.";
                return true;
            });
            getLogger().logLine(kError, "update failed: the new version's probes failed, the watcher rolls back.\n");
            return;
        }
        update_.probed = true;
    }
    if (!update_.exchangeAccepted) {
        setNote("its probes passed, the control server accepted none of its exchanges");
        return;
    }
    commitUpdate();
}

bool Agent::commitUpdate() {
    const int64_t now = platform::currentTime();
    std::optional<UpdateRecord> record = updateUpdateRecord([now](UpdateRecord& r) {
        if (r.state != UpdateState::Installed || r.installerResult != 0 || now >= r.deadline) return false;
        r.state = UpdateState::Committed;
        return true;
    });
    if (!record) {
        std::optional<UpdateRecord> current = readUpdateRecord();
        // The installer has not ended yet: the next accepted exchange tries again.
        if (current && current->state == UpdateState::Installing && now < current->deadline) return false;
        getLogger().logLine(kError, "update commit refused in state %s.\n",
                            current ? updateStateName(current->state) : "none");
        return false;
    }
    getLogger().logLine(kInfo, "update with package %s committed by version %s.\n", quotedText(record->md5).c_str(),
                        agentVersion());
    // Shown before the report's exchange, which may take up to its timeout.
    refreshStatus();
    return sendUpdateReport();
}

bool Agent::sendUpdateReport() {
    std::optional<UpdateRecord> record = readUpdateRecord();
    if (!record || !updateReportDue(record->state)) return false;
    const bool committed = record->state == UpdateState::Committed;
    if (committed) {
        // Again after a crash since the commit: each step is safe to repeat.
        discardUpdateBackups(*record);
        createModuleMarker(record->name);
        setStatusMessage("install succ.");
    } else {
        setStatusMessage(record->failure.c_str());
    }
    logStatusMessage(committed ? kInfo : kError);
    if (!update_.outcomeRecorded) {
        // Once, however many times the report must be sent before it is accepted.
        LifecycleFields fields;
        fields.moduleId = kAgentModuleId;
        fields.module = record->name;
        fields.status = committed ? 0 : kUpdateFailed;
        fields.version = agentVersion();
        if (committed) fields.previousVersion = record->previousVersion;
        recordLifecycle(committed ? Lifecycle::AgentUpdateCommitted : Lifecycle::AgentUpdateRolledBack,
                        statusMessage(), fields);
        update_.outcomeRecorded = true;
    }
    ModuleInfo self;
    self.moduleId = kAgentModuleId;
    self.fileId = record->fileId;
    self.name = record->name;
    self.installPath = record->installPath;
    self.md5 = record->md5;
    ExchangeOutcome outcome;
    ::sendLogs(clientSettings(), self, committed ? 0 : kUpdateFailed, &outcome);
    exchangeEnded("SendLogs", outcome);
    if (outcome.result != "success") return false;
    updateUpdateRecord([](UpdateRecord& r) {
        if (!updateReportDue(r.state)) return false;
        r.outcome = r.state == UpdateState::Committed ? 0 : kUpdateFailed;
        r.state = UpdateState::Reported;
        return true;
    });
    return true;
}
