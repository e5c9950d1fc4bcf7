#include "update/agent_update_steps.h"

#include <optional>

#include "deploy/install.h"
#include "deploy/module_refusals.h"
#include "deploy/module_scripts.h"
#include "deploy/package.h"
#include "log/lifecycle_events.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "log/status_message.h"
#include "platform/clock.h"
#include "platform/detached_process.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "update/known_good.h"
#include "update/update_events.h"

namespace {

// The least time between two watchers started by one agent.
constexpr int64_t kWatcherStartSeconds = 60;

UpdateEvent agentEvent(UpdateEventKind kind) {
    UpdateEvent event;
    event.kind = kind;
    event.role = kind == UpdateEventKind::AgentStarts ? UpdateRole::AgentAtStart : UpdateRole::AgentInLoop;
    event.now = platform::currentTime();
    return event;
}

// The new update's record, as the transition function makes it from the one on
// disk, written and read back.
bool writesNewRecord(const UpdateEvent& begins) {
    const UpdateTransition t = updateTransition(readUpdateRecord(false), begins);
    return t.step == UpdateStep::Begin && writeNewUpdateRecord(*t.record);
}

}  // namespace

int AgentUpdate::answerEntry(const ModuleInfo& module, const std::vector<ModulePlace>& others) {
    UpdateEvent entry = agentEvent(UpdateEventKind::EntryArrives);
    entry.updatesRefused = settings_.updatesRefused;
    entry.md5 = module.md5;
    entry.recordFileExists = platform::pathExists(kUpdateRecordFile);
    entry.watcherRuns = updateWatcherRuns();
    const std::optional<UpdateTransition> answer = takeUpdateEvent(entry, false);
    const UpdateStep step = answer ? answer->step : UpdateStep::Nothing;
    if (step == UpdateStep::RefuseByHost) {
        // Reported as the first step's failure.
        setStatusMessage("update refused: this host does not take updates of the agent (agentUpdates=0).");
        logStatusMessage(kError);
        return 1;
    }
    // The refusals of every install: the update moves its installPath aside too.
    if (refuseModuleName(module.name) || refuseInstallPath(module.installPath, host_.deploySettings().installRoots) ||
        refuseOverlappingInstallPath(module, others)) {
        return 1;
    }
    const std::optional<UpdateRecord> record = readUpdateRecord();
    switch (step) {
        case UpdateStep::RefuseUnreadable:
            formatStatusMessage("update refused: journal %s cannot be read.", kUpdateRecordFile);
            logStatusMessage(kError);
            return 4;
        case UpdateStep::SkipInProgress:
            formatStatusMessage("update of the agent in progress (%s), entry skipped.",
                                record ? updateStateName(record->state) : "");
            logStatusMessage(kInfo);
            reportDeferred_ = true;
            return 0;
        case UpdateStep::ReportAgain:
            // One attempt per package: a server that asks again hears the outcome again.
            setStatusMessage(record && record->outcome != 0 ? record->failure.c_str() : "install succ.");
            getLogger().logLine(kInfo, "update with package %s was made before, its outcome is reported again.\n",
                                quotedText(module.md5).c_str());
            return record ? record->outcome : 0;
        case UpdateStep::WaitForWatcher:
            setStatusMessage("update of the agent waits for the previous update's watcher to end, entry skipped.");
            logStatusMessage(kInfo);
            reportDeferred_ = true;
            return 0;
        default:
            return beginUpdate(module);
    }
}

bool AgentUpdate::takeDeferredReport() {
    const bool deferred = reportDeferred_;
    reportDeferred_ = false;
    return deferred;
}

int AgentUpdate::beginUpdate(const ModuleInfo& module) {
    UpdateRecord record;
    record.fileId = module.fileId;
    record.name = module.name;
    record.installPath = module.installPath;
    record.md5 = module.md5;
    record.previousVersion = settings_.version;
    record.executable = platform::executablePath();
    record.deadlineSeconds = settings_.updateDeadline;
    // Until the installer starts, the deadline bounds the stop script and the backup.
    record.deadline = platform::currentTime() + settings_.updateDeadline;
    record.scriptTimeout = settings_.scriptTimeout;
    record.agent = platform::currentProcessRecord();
    // Refused before anything is fetched or written: a record its reader refuses
    // would refuse every later update.
    const std::string refusal = updateTextRefusal(record);
    if (!refusal.empty()) {
        setStatusMessage(refusal.c_str());
        logStatusMessage(kError);
        return 1;
    }
    const DeploySettings deploy = host_.deploySettings();
    if (downloadPackage(deploy, module.uri) == -1) return 1;
    std::string signature;
    if (verifyPackage(deploy, module.uri, module.md5, &signature) == -1) return 2;
    // The package moves out of the agent's own package file, which later installs
    // of other modules use while the update runs; its signature goes beside it, for
    // the package to keep with itself.
    discardUpdatePackage();
    UpdateEvent begins = agentEvent(UpdateEventKind::UpdateBegins);
    begins.begun = record;
    if (record.executable.empty() || !keepKnownGood(record.executable) ||
        platform::movePath(kPackageFile, kUpdatePackageFile) != 0 || !keepUpdateSignature(signature) ||
        !writesNewRecord(begins)) {
        setStatusMessage("update failed: the running agent cannot be kept as the known-good version.");
        logStatusMessage(kError);
        platform::deleteFile(kPackageFile);
        discardUpdatePackage();
        return 4;
    }
    getLogger().logLine(kInfo, "update of the agent from version %s with package %s begins.\n",
                        settings_.version.c_str(), quotedText(module.md5).c_str());
    if (!startWatcher("update")) {
        const std::optional<UpdateTransition> ended = takeUpdateEvent(agentEvent(UpdateEventKind::WatcherNotStarted));
        discardUpdatePackage();
        setStatusMessage(ended && ended->record ? ended->record->failure.c_str()
                                                : "update failed: its watcher cannot be started.");
        return kUpdateFailed;
    }
    reportDeferred_ = true;
    return 0;
}

bool AgentUpdate::startWatcher(const std::string& why) {
    std::optional<UpdateRecord> record = readUpdateRecord();
    if (!record) return false;
    // A watcher just started may not hold its lock yet.
    const int64_t now = platform::currentTime();
    if (watcherStarted_ != 0 && now - watcherStarted_ < kWatcherStartSeconds) return true;
    watcherStarted_ = now;
    const std::string folder = platform::workingDirectory();
    const std::string watcher = folder + knownGoodPath(record->executable).substr(1);
    const int error = platform::pathExists(watcher) ? platform::startDetached(watcher, {kUpdateWatchWord, folder})
                                                    : platform::lastErrorCode();
    if (error == 0) {
        getLogger().logLine(kInfo, "update watcher started (%s).\n", why.c_str());
        return true;
    }
    getLogger().logLine(kError, "update watcher %s cannot be started, error = %d.\n",
                        quotedText(platform::nativePath(watcher)).c_str(), error);
    return false;
}

void AgentUpdate::keepWatcher() {
    if (!updateWatcherRuns()) startWatcher("its watcher was not running");
}

void AgentUpdate::atStart() {
    // Before the restore of interrupted installs: the update's module folder backup
    // is its own, and that restore never touches it.
    const std::optional<UpdateRecord> record = readUpdateRecord();
    if (!record) return;
    getLogger().logLine(kInfo, "update with package %s found in state %s.\n", quotedText(record->md5).c_str(),
                        updateStateName(record->state));
    UpdateEvent starts = agentEvent(UpdateEventKind::AgentStarts);
    starts.text = "process " + std::to_string(platform::currentProcessId()) + " started";
    const std::optional<UpdateTransition> next = takeUpdateEvent(starts, false);
    startCounted_ = next && next->step == UpdateStep::CountStart && next->changed;
    exchangeLimit_ = startCounted_ ? next->exchangeLimit : 0;
    // A due report goes out after the start-up report (advance).
    if (!next || next->step == UpdateStep::CountStart || next->step == UpdateStep::KeepWatcher) keepWatcher();
}

void AgentUpdate::advance(bool exchangeAccepted) {
    if (exchangeAccepted) exchangeAccepted_ = true;
    UpdateEvent loops = agentEvent(UpdateEventKind::AgentLoops);
    loops.startCounted = startCounted_;
    loops.exchangeAccepted = exchangeAccepted;
    loops.anyExchangeAccepted = exchangeAccepted_;
    loops.executable = platform::executablePath();
    for (;; ++loops.installerWaits) {
        loops.now = platform::currentTime();
        loops.probesPassed = probed_;
        loops.restartAsked = restartAsked_;
        std::optional<UpdateTransition> next = takeUpdateEvent(loops, false);
        if (!next || !next->record) return;
        exchangeLimit_ = next->exchangeLimit;
        // A watcher that died while this agent runs leaves an update no later start
        // may come to finish: it is started again here.
        const bool acts = next->step != UpdateStep::Nothing && next->step != UpdateStep::Report;
        if (loops.installerWaits == 0 && acts) keepWatcher();
        if (next->step != UpdateStep::WaitForInstaller) return carryOut(loops, *next);
        platform::sleepMs(kInstallerEndPauseMs);
        // The watcher records the installer's end (and the deadline it gives) meanwhile.
        host_.refreshStatus();
    }
}

void AgentUpdate::carryOut(const UpdateEvent& loops, const UpdateTransition& taken) {
    std::optional<UpdateTransition> next = taken;
    if (next->step == UpdateStep::RunProbes) {
        UpdateEvent probes = loops;
        probes.kind = UpdateEventKind::ProbesEnded;
        probes.passed = passesStartProbes(host_.deployWithStatusRefresh(), next->record->installPath);
        probes.now = platform::currentTime();
        probed_ = probes.passed;
        next = takeUpdateEvent(probes);
        if (next) exchangeLimit_ = next->exchangeLimit;
        if (!probes.passed) {
            getLogger().logLine(kError, "update failed: the new version's probes failed, the watcher rolls back.\n");
            return;
        }
    }
    if (!next) {
        std::optional<UpdateRecord> current = readUpdateRecord();
        getLogger().logLine(kError, "update commit refused in state %s.\n",
                            current ? updateStateName(current->state) : "none");
        return;
    }
    switch (next->step) {
        case UpdateStep::Report:
            sendReport(*next->record);
            return;
        case UpdateStep::AskRestart:
            // The watcher restarts the service: only a start of the new file can commit.
            restartAsked_ = true;
            return;
        case UpdateStep::Committed:
            getLogger().logLine(kInfo, "update with package %s committed by version %s.\n",
                                quotedText(next->record->md5).c_str(), settings_.version.c_str());
            // Shown before the report's exchange, which may take up to its timeout.
            host_.refreshStatus();
            sendReport(*next->record);
            return;
        case UpdateStep::CommitRefused:
            getLogger().logLine(kError, "update commit refused in state %s.\n", updateStateName(next->record->state));
            return;
        default:
            return;
    }
}

bool AgentUpdate::sendReport(const UpdateRecord& record) {
    const bool committed = record.state == UpdateState::Committed;
    if (committed) {
        // Again after a crash since the commit: each step is safe to repeat.
        discardUpdateBackups(record);
        createModuleMarker(record.name);
        setStatusMessage("install succ.");
    } else {
        setStatusMessage(record.failure.c_str());
    }
    logStatusMessage(committed ? kInfo : kError);
    if (!outcomeRecorded_) {
        // Once, however many times the report must be sent before it is accepted.
        LifecycleFields fields;
        fields.moduleId = kAgentModuleId;
        fields.module = record.name;
        fields.status = committed ? 0 : kUpdateFailed;
        fields.version = settings_.version;
        if (committed) fields.previousVersion = record.previousVersion;
        recordLifecycle(committed ? Lifecycle::AgentUpdateCommitted : Lifecycle::AgentUpdateRolledBack, statusMessage(),
                        fields);
        outcomeRecorded_ = true;
    }
    ModuleInfo self;
    self.moduleId = kAgentModuleId;
    self.fileId = record.fileId;
    self.name = record.name;
    self.installPath = record.installPath;
    self.md5 = record.md5;
    if (!host_.sendUpdateReport(self, committed ? 0 : kUpdateFailed)) return false;
    takeUpdateEvent(agentEvent(UpdateEventKind::ReportAccepted));
    return true;
}

std::vector<ModulePlace> AgentUpdate::withUpdatePlace(const std::vector<ModulePlace>& others) {
    const std::optional<UpdateTransition> asked = takeUpdateEvent(agentEvent(UpdateEventKind::PlaceAsked), false);
    if (!asked || asked->step != UpdateStep::OwnsPlace) return others;
    std::vector<ModulePlace> places = others;
    places.push_back({kAgentModuleId, platform::normalisedAbsolutePath(asked->record->installPath)});
    return places;
}
