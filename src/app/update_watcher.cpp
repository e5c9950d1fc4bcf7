#include "app/update_watcher.h"

#include <cinttypes>
#include <optional>

#include "app/run_agent.h"
#include "app/service_runtime.h"
#include "deploy/agent_update.h"
#include "deploy/directory_moves.h"
#include "deploy/module_scripts.h"
#include "deploy/package_reinstall.h"
#include "deploy/process_runner.h"
#include "deploy/update_journal.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "log/status_message.h"
#include "platform/clock.h"
#include "platform/detached_process.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/permissions.h"
#include "platform/process.h"
#include "platform/service_manager.h"
#include "platform/system_info.h"

namespace {

// How often the record is read while the new version finishes its checks.
constexpr uint32_t kWatchPauseMs = 5000;
// Time an installer that restarts the service asynchronously gets before the
// watcher restarts it.
constexpr uint32_t kRestartGraceMs = 10000;
// As for every install: the installer's children let go of the package first.
constexpr uint32_t kPauseAfterInstallerMs = 2000;
// Bounds on waiting for the service to stop and for the agent to be gone.
constexpr int kStopChecks = 120;
constexpr uint32_t kStopCheckPauseMs = 1000;
constexpr int kWriteAttempts = 3;

void logLine(const char* level, const std::string& text) {
    getLogger().logLine(level, "update watcher: %s\n", text.c_str());
}

// The program result of a run, as the install steps count it.
int32_t resultOf(const platform::ProgramRun& run) {
    switch (run.outcome) {
        case platform::ProgramRun::Exited:
            return programResult(run.exitCode);
        case platform::ProgramRun::TimedOut:
            return -platform::kTimeoutErrorCode;
        default:
            return -run.errorCode;
    }
}

class ServiceControl {
public:
    ServiceControl() : manager_(platform::serviceManager()) {
        scm_ = manager_.openServiceManager(platform::kScManagerAllAccess);
        if (scm_) service_ = manager_.openService(scm_, kServiceName, platform::kServiceAllAccess);
        if (!service_) {
            getLogger().logLine(kError, "update watcher: service %s cannot be opened, error = %d.\n", kServiceName,
                                manager_.lastError());
        }
    }
    ~ServiceControl() {
        manager_.closeServiceHandle(service_);
        manager_.closeServiceHandle(scm_);
    }

    // Sends the stop until the manager says the service is not active, then waits
    // until no agent holds the folder's lock.
    void stopAndWait(const std::string& agentLock) {
        if (service_) {
            for (int check = 0; check < kStopChecks; ++check) {
                platform::ServiceStatus status;
                if (!manager_.controlService(service_, platform::kServiceControlStop, status) &&
                    manager_.lastError() == platform::kErrorServiceNotActive) {
                    break;
                }
                platform::sleepMs(kStopCheckPauseMs);
            }
        }
        for (int check = 0; check < kStopChecks; ++check) {
            const platform::FileLock free(agentLock, false);
            if (free.held()) return;
            platform::sleepMs(kStopCheckPauseMs);
        }
        getLogger().logLine(kError, "update watcher: an agent still holds %s.\n", agentLock.c_str());
    }

    void start() {
        if (!service_) return;
        if (manager_.startService(service_) || manager_.lastError() == platform::kErrorServiceAlreadyRunning) {
            getLogger().logLine(kInfo, "update watcher: service %s started.\n", kServiceName);
            return;
        }
        getLogger().logLine(kError, "update watcher: start of service %s failed, error = %d.\n", kServiceName,
                            manager_.lastError());
    }

private:
    platform::ServiceManager& manager_;
    platform::ScHandle scm_;
    platform::ScHandle service_;
};

class Watcher {
public:
    explicit Watcher(UpdateRecord record) : record_(std::move(record)) {
        settings_.scriptTimeout = record_.scriptTimeout;
        const std::string directory = executableDirectory(record_.executable);
        agentLock_ = (directory.empty() ? std::string(".") : directory) + "\\agent.lock";
    }

    int run() {
        switch (record_.state) {
            case UpdateState::Prepared:
                if (record_.watcherRuns == 1) {
                    if (!install()) return 0;
                    break;
                }
                return rollBack("update failed: interrupted before its installer ran.");
            case UpdateState::Installing:
                return rollBack("update failed: interrupted while its installer ran, its result is unknown.");
            case UpdateState::InstallFailed:
                return rollBack(installerFailure());
            case UpdateState::Rejected:
            case UpdateState::RollingBack:
                return rollBack(record_.failure);
            case UpdateState::Installed:
                break;
            case UpdateState::Committed:
            case UpdateState::RolledBack:
            case UpdateState::Reported:
                return 0;
        }
        return watch();
    }

private:
    std::string installerFailure() const {
        formatStatusMessage("update failed: execute %s, ret = %d.", kUpdatePackageFile, record_.installerResult);
        return statusMessage();
    }

    // Tried a few times: a record that says less than what was done makes the
    // next watcher undo work that succeeded.
    bool change(const std::function<void(UpdateRecord&)>& edit) {
        for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
            if (attempt > 0) platform::sleepMs(kStopCheckPauseMs);
            std::optional<UpdateRecord> changed = updateUpdateRecord([&](UpdateRecord& r) {
                edit(r);
                return true;
            });
            if (changed) {
                record_ = *changed;
                return true;
            }
        }
        return false;
    }

    // The stop script, the backup and the installer. False when it rolled back.
    bool install() {
        if (stopModule(settings_, record_.installPath) != 0) {
            rollBack(std::string("update failed: ") + statusMessage());
            return false;
        }
        // Recorded before the move, so that a rollback knows whether a folder
        // existed to give back.
        const bool hadFolder = platform::pathExists(record_.installPath);
        if (removeStaleBackup(record_.installPath) != 0 || !change([&](UpdateRecord& r) { r.hadBackup = hadFolder; }) ||
            backupModule(record_.installPath) != 0) {
            rollBack(std::string("update failed: ") + statusMessage());
            return false;
        }
        if (!change([&](UpdateRecord& r) {
                r.state = UpdateState::Installing;
                r.installerStarted = true;
                r.deadline = platform::currentTime() + r.deadlineSeconds;
            })) {
            rollBack("update failed: its journal cannot be written.");
            return false;
        }
        platform::makeExecutable(kUpdatePackageFile);
        platform::RunOptions options;
        options.started = [this](const platform::ProcessRecord& installer) {
            change([&](UpdateRecord& r) { r.installer = installer; });
        };
        logLine(kInfo, "execute " + std::string(kUpdatePackageFile) + ".");
        const int32_t result = platform::pathExists(kUpdatePackageFile)
                                   ? resultOf(platform::runHidden(kUpdatePackageFile, std::string(),
                                                                  static_cast<uint32_t>(record_.scriptTimeout), options))
                                   : 127;
        getLogger().logLine(result == 0 ? kInfo : kError, "update watcher: execute %s, ret = %d.\n",
                            kUpdatePackageFile, result);
        platform::sleepMs(kPauseAfterInstallerMs);
        platform::deleteFile(kUpdatePackageFile);
        change([&](UpdateRecord& r) {
            r.installerResultKnown = true;
            r.installerResult = result;
            r.installer = platform::ProcessRecord();
            // A commit made while the installer still ran (its restart of the
            // service came first) stays as it is.
            if (r.state == UpdateState::Installing) {
                r.state = result == 0 ? UpdateState::Installed : UpdateState::InstallFailed;
            }
        });
        if (result != 0) {
            rollBack(installerFailure());
            return false;
        }
        // The installer normally has the service restarted; one that did not
        // leaves the old agent running, which can never commit.
        platform::sleepMs(kRestartGraceMs);
        if (platform::isProcessRunning(record_.agent)) {
            logLine(kInfo, "the installer left the old agent running, the service is restarted.");
            restartService();
        }
        return true;
    }

    void restartService() {
        ServiceControl service;
        service.stopAndWait(agentLock_);
        service.start();
    }

    std::string deadlineFailure() const {
        std::string text = "update failed: the new version did not commit within " +
                           std::to_string(record_.deadlineSeconds) + " seconds";
        if (record_.starts == 0) return text + ": it never started.";
        text += ": started " + std::to_string(record_.starts) + " times";
        return text + (record_.note.empty() ? std::string(".") : ", last: " + record_.note + ".");
    }

    int watch() {
        for (;;) {
            platform::sleepMs(kWatchPauseMs);
            std::optional<UpdateRecord> now = readUpdateRecord();
            if (!now) return 0;
            record_ = *now;
            if (record_.state == UpdateState::Committed || record_.state == UpdateState::Reported) {
                logLine(kInfo, "the new version committed, the watch ends.");
                return 0;
            }
            if (record_.state == UpdateState::Rejected) return rollBack(record_.failure);
            if (record_.state != UpdateState::Installed) return run();
            if (platform::currentTime() >= record_.deadline) return rollBack(deadlineFailure());
            if (record_.restartWanted) {
                change([](UpdateRecord& r) { r.restartWanted = false; });
                logLine(kInfo, "the agent runs a replaced executable, the service is restarted.");
                restartService();
            }
        }
    }

    int rollBack(const std::string& failure) {
        std::optional<UpdateRecord> begun = updateUpdateRecord([&](UpdateRecord& r) {
            // A commit that came first stands: the new version is accepted.
            if (r.state == UpdateState::Committed || r.state == UpdateState::Reported ||
                r.state == UpdateState::RolledBack) {
                return false;
            }
            if (r.state != UpdateState::RollingBack) r.failure = failure;
            r.state = UpdateState::RollingBack;
            r.outcome = 5;
            return true;
        });
        if (!begun) {
            logLine(kInfo, "nothing to roll back.");
            return 0;
        }
        record_ = *begun;
        logLine(kError, "rolling back to version " + record_.previousVersion + ": " + record_.failure);
        ServiceControl service;
        service.stopAndWait(agentLock_);
        // An installer still running would write into the restored version.
        platform::endRecordedProgram(record_.installer);
        const int restored = restoreKnownGood(record_);
        // Through the system's installer too, so that its record names the version
        // that runs; before the folder, which its package lays out again.
        const std::string reinstall = reinstallPreviousPackage(record_);
        const int folder = restoreUpdateFolder(record_);
        change([&](UpdateRecord& r) {
            r.state = UpdateState::RolledBack;
            r.failure += reinstall;
            if (restored != 0 || folder != 0) r.failure += " The rollback was incomplete, see the agent's log.";
        });
        service.start();
        logLine(restored == 0 && folder == 0 ? kInfo : kError, "rolled back to version " + record_.previousVersion + ".");
        return 0;
    }

    UpdateRecord record_;
    DeploySettings settings_;
    std::string agentLock_;
};

}  // namespace

int runUpdateWatcher(const std::string& folder) {
    if (!folder.empty() && !platform::setWorkingDirectory(folder)) return 1;
    if (!platform::pathExists(kUpdateRecordFile)) return 0;
    const platform::FileLock alive(kUpdateWatcherLockFile, false);
    if (!alive.held()) return 0;
    std::optional<UpdateRecord> record = updateUpdateRecord([](UpdateRecord& r) {
        ++r.watcherRuns;
        return true;
    });
    if (!record) return 1;
    getLogger().logLine(kInfo, "update watcher %u: update with package %s in state %s.\n",
                        static_cast<unsigned>(platform::currentProcessId()), quotedText(record->md5).c_str(),
                        updateStateName(record->state));
    Watcher watcher(*record);
    return watcher.run();
}
