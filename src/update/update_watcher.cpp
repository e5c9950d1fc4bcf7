#include "update/update_watcher.h"

#include <cinttypes>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "deploy/directory_moves.h"
#include "deploy/install.h"
#include "deploy/module_scripts.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "log/status_message.h"
#include "platform/clock.h"
#include "platform/detached_process.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "update/kept_package_reinstall.h"
#include "update/known_good.h"
#include "update/update_events.h"

namespace {

// How often the record is read while the new version finishes its checks.
constexpr uint32_t kWatchPauseMs = 5000;
// Time an installer that restarts the service asynchronously gets before the
// watcher restarts it.
constexpr uint32_t kRestartGraceMs = 10000;
constexpr int kWriteAttempts = 3;

void logLine(const char* level, const std::string& text) {
    getLogger().logLine(level, "update watcher: %s\n", text.c_str());
}

// The agent holds agent.lock beside its executable while it runs.
std::string agentLockOf(const std::string& executable) {
    const size_t cut = executable.find_last_of("\\/");
    if (cut == std::string::npos) return ".\\agent.lock";
    return executable.substr(0, cut == 0 ? 1 : cut) + "\\agent.lock";
}

class Watcher {
public:
    Watcher(UpdateRecord record, platform::ServiceControl& service, const PackageKeys& keys)
        : record_(std::move(record)), role_(watcherRole(record_)), service_(service),
          agentLock_(agentLockOf(record_.executable)) {
        settings_.scriptTimeout = record_.scriptTimeout;
        settings_.packageKeys = keys;
    }

    // The transition function's steps, one after the other, until the update is
    // settled or the record is another update's.
    int run() {
        for (bool first = true;; first = false) {
            if (!first) platform::sleepMs(kWatchPauseMs);
            UpdateEvent asks = event(UpdateEventKind::WatcherAsks);
            asks.role = role_;
            const std::optional<UpdateTransition> next = take(asks);
            if (!next || !next->record) return 0;
            switch (next->step) {
                case UpdateStep::Install:
                    if (!install()) return 0;
                    break;
                case UpdateStep::RestartService:
                    logLine(kInfo, "the agent runs a replaced executable, the service is restarted.");
                    restartService();
                    break;
                case UpdateStep::RollBack:
                    return rollBack(next->failure);
                case UpdateStep::OtherUpdate:
                    logLine(kInfo, "the record names another update, the watch ends.");
                    return 0;
                case UpdateStep::Leave:
                    if (!first && record_.state != UpdateState::RolledBack) {
                        logLine(kInfo, "the new version committed, the watch ends.");
                    }
                    return 0;
                default:
                    break;
            }
        }
    }

private:
    UpdateEvent event(UpdateEventKind kind) const {
        UpdateEvent e;
        e.kind = kind;
        e.now = platform::currentTime();
        e.md5 = record_.md5;
        e.fileId = record_.fileId;
        return e;
    }

    // The event through the transition function. A change is tried a few times: a
    // record that says less than what was done makes the next watcher undo work
    // that succeeded. Nothing when it could not be written.
    std::optional<UpdateTransition> take(const UpdateEvent& e) {
        for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
            if (attempt > 0) platform::sleepMs(platform::kServiceStopPauseMs);
            std::optional<UpdateTransition> taken = takeUpdateEvent(e);
            if (!taken) continue;
            if (taken->record && taken->step != UpdateStep::OtherUpdate) record_ = *taken->record;
            return taken;
        }
        return std::nullopt;
    }

    // True when the event changed this update's record.
    bool recorded(const UpdateEvent& e) {
        const std::optional<UpdateTransition> taken = take(e);
        return taken && taken->changed;
    }

    // The old version's stop script and the backup of its folder (undone by
    // restoreUpdateFolder). False, with StatusMessage saying why, when either fails.
    bool backUp() {
        if (stopModule(settings_, record_.installPath) != 0) return false;
        UpdateEvent backedUp = event(UpdateEventKind::FolderBackedUp);
        backedUp.passed = platform::pathExists(record_.installPath);
        return removeStaleBackup(record_.installPath) == 0 && recorded(backedUp) &&
               backupModule(record_.installPath) == 0;
    }

    // A step of the install failed: the rollback it decides. False.
    bool failed(const std::string& what) {
        UpdateEvent e = event(UpdateEventKind::StepFailed);
        e.text = what;
        rollBack(updateTransition(record_, e).failure);
        return false;
    }

    // The backup and the installer. False when it rolled back.
    bool install() {
        if (!backUp()) return failed(statusMessage());
        if (!recorded(event(UpdateEventKind::InstallerStarts))) return failed("its journal cannot be written.");
        // The installer may remove and create the service again (an MSI's upgrade):
        // no handle of the watcher's may keep the removed one alive meanwhile.
        service_.close();
        logLine(kInfo, "execute " + std::string(kUpdatePackageFile) + ".");
        const int32_t result =
            runPackage(settings_, kUpdatePackageFile, [this](const platform::ProcessRecord& installer) {
                UpdateEvent runs = event(UpdateEventKind::InstallerRuns);
                runs.process = installer;
                take(runs);
            });
        getLogger().logLine(result == 0 ? kInfo : kError, "update watcher: execute %s, ret = %d.\n", kUpdatePackageFile,
                            result);
        UpdateEvent ended = event(UpdateEventKind::InstallerEnded);
        ended.result = result;
        // As the function decides it, also when the record could not say so.
        const std::optional<UpdateTransition> taken = take(ended);
        const UpdateTransition next = taken ? *taken : updateTransition(record_, ended);
        if (next.step == UpdateStep::RollBack) {
            rollBack(next.failure);
            return false;
        }
        // The installer normally has the service restarted; one that did not
        // leaves the old agent running, which can never commit.
        platform::sleepMs(kRestartGraceMs);
        UpdateEvent grace = event(UpdateEventKind::GraceEnded);
        grace.passed = platform::isProcessRunning(record_.agent);
        const std::optional<UpdateTransition> after = take(grace);
        if (after && after->step == UpdateStep::RestartService) {
            logLine(kInfo, "the installer left the old agent running, the service is restarted.");
            restartService();
        }
        return true;
    }

    // 0, or the error of opening the service (logged).
    int openService() {
        if (service_.opened()) return 0;
        const int error = service_.open(platform::kServiceAllAccess);
        if (error != 0) {
            getLogger().logLine(kError, "update watcher: service %s cannot be opened, error = %d.\n",
                                platform::kServiceName, error);
        }
        return error;
    }

    // Waits until no agent holds the folder's lock. Empty, or what went wrong.
    std::string agentGone() {
        for (int check = 0; check < platform::kServiceStopTries; ++check) {
            if (check > 0) platform::sleepMs(platform::kServiceStopPauseMs);
            const platform::FileLock free(agentLock_, false);
            if (free.held()) return std::string();
        }
        const std::string lock = platform::nativePath(agentLock_);
        getLogger().logLine(kError, "update watcher: an agent still holds %s.\n", lock.c_str());
        return "an agent still holds " + lock;
    }

    // Stops the service and waits until no agent holds the folder's lock. Empty,
    // or what went wrong, as the failure text names it.
    std::string stopAndWait() {
        std::string problem;
        int error = openService();
        if (error == 0) error = service_.stopAndWait(platform::kServiceStopTries, platform::kServiceStopPauseMs);
        // No service runs no agent: an installer whose upgrade removed the old
        // product, then failed, leaves none, and the reinstall creates it again.
        if (error != 0 && error != platform::kErrorServiceDoesNotExist) {
            problem = "service " + std::string(platform::kServiceName) +
                      " did not stop, error = " + std::to_string(error);
        }
        const std::string gone = agentGone();
        return problem + (problem.empty() || gone.empty() ? "" : "; ") + gone;
    }

    // The start's line, and empty or what went wrong.
    static std::string started(int error) {
        if (error == platform::kErrorServiceAlreadyRunning) error = 0;
        if (error == 0) {
            getLogger().logLine(kInfo, "update watcher: service %s started.\n", platform::kServiceName);
            return std::string();
        }
        getLogger().logLine(kError, "update watcher: start of service %s failed, error = %d.\n", platform::kServiceName,
                            error);
        return "service " + std::string(platform::kServiceName) + " did not start, error = " + std::to_string(error);
    }

    // Empty, or what went wrong.
    std::string start() {
        int error = openService();
        if (error == 0) error = service_.start();
        return started(error);
    }

    void restartService() {
        // A service that cannot be opened: each step says so, as a rollback's do.
        if (openService() != 0) {
            stopAndWait();
            start();
            return;
        }
        const platform::ServiceRestart restarted =
            service_.restart(platform::kServiceStopTries, platform::kServiceStopPauseMs, [this] { agentGone(); });
        started(restarted.startError);
    }

    // The undo of the installer, the one place where the previous version goes
    // back while the service is stopped: its executable, then its module folder.
    // What fails is told to `note`.
    // Returns what the failure text adds about the system's installer (empty when
    // its record names the restored version again, or when it keeps none).
    std::string restorePreviousVersion(const std::function<void(const std::string&)>& note) {
        const int restored = restoreKnownGood(record_);
        if (restored != 0) {
            note("restore known-good " + quotedText(record_.executable) +
                 " failed, error = " + std::to_string(restored));
        }
        // Through the system's installer too, so that its record names the version
        // that runs; before the folder, which its package lays out again. The kept
        // MSI's upgrade removes the failed version's service and creates it again:
        // a handle still open would leave the removed one marked for deletion, with
        // no service to start afterwards. start() opens it again.
        service_.close();
        std::string installerNote = reinstallPreviousPackage(record_, settings_.packageKeys);
        if (restoreUpdateFolder(record_) != 0)
            note("the folder " + quotedText(record_.installPath) + " was not restored");
        return installerNote;
    }

    int rollBack(const std::string& failure) {
        UpdateEvent begins = event(UpdateEventKind::RollbackBegins);
        begins.text = failure;
        const std::optional<UpdateTransition> begun = take(begins);
        if (!begun || begun->step != UpdateStep::RollBack) {
            logLine(kInfo, "nothing to roll back.");
            return 0;
        }
        logLine(kError, "rolling back to version " + record_.previousVersion + ": " + record_.failure);
        std::vector<std::string> problems;
        auto note = [&problems](const std::string& problem) {
            if (!problem.empty()) problems.push_back(problem);
        };
        note(stopAndWait());
        // An installer still running would write into the restored version.
        platform::endRecordedProgram(record_.installer);
        // Recorded before the start, so that the restored agent finds the outcome
        // settled; a failed start is added while no agent can have reported it.
        UpdateEvent ended = event(UpdateEventKind::RollbackEnded);
        ended.text = record_.failure + restorePreviousVersion(note);
        ended.problems = problems;
        take(ended);
        const std::string started = start();
        if (!started.empty()) {
            note(started);
            UpdateEvent failed = ended;
            failed.kind = UpdateEventKind::ServiceStartFailed;
            failed.problems = problems;
            take(failed);
        }
        logLine(problems.empty() ? kInfo : kError, "rolled back to version " + record_.previousVersion + ".");
        return 0;
    }

    UpdateRecord record_;
    const UpdateRole role_;
    platform::ServiceControl& service_;
    DeploySettings settings_;
    std::string agentLock_;
};

}  // namespace

int runUpdateWatcher(platform::ServiceControl& service, const PackageKeys& keys) {
    if (!platform::pathExists(kUpdateRecordFile)) return 0;
    const platform::FileLock alive(kUpdateWatcherLockFile, false);
    if (!alive.held()) return 0;
    std::optional<UpdateRecord> current = readUpdateRecord();
    if (!current) return 1;
    UpdateEvent starts;
    starts.kind = UpdateEventKind::WatcherStarts;
    starts.md5 = current->md5;
    starts.fileId = current->fileId;
    const std::optional<UpdateTransition> counted = takeUpdateEvent(starts);
    if (!counted || !counted->changed) return 1;
    const UpdateRecord& record = *counted->record;
    getLogger().logLine(kInfo, "update watcher %u: update with package %s in state %s.\n",
                        static_cast<unsigned>(platform::currentProcessId()), quotedText(record.md5).c_str(),
                        updateStateName(record.state));
    Watcher watcher(record, service, keys);
    return watcher.run();
}

int runUpdateWatchCommand(const std::string& folder, const std::function<PackageKeys()>& keys) {
    if (!folder.empty() && !platform::setWorkingDirectory(folder)) return 1;
    platform::ServiceControl service;
    return runUpdateWatcher(service, keys());
}
