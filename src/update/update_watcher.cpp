#include "update/update_watcher.h"

#include <cinttypes>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "update/known_good.h"
#include "deploy/directory_moves.h"
#include "deploy/install.h"
#include "deploy/module_scripts.h"
#include "update/kept_package_reinstall.h"
#include "update/update_record.h"
#include "update/update_transition.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "log/status_message.h"
#include "platform/clock.h"
#include "platform/detached_process.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_info.h"

namespace {

// How often the record is read while the new version finishes its checks.
constexpr uint32_t kWatchPauseMs = 5000;
// Time an installer that restarts the service asynchronously gets before the
// watcher restarts it.
constexpr uint32_t kRestartGraceMs = 10000;
// Bounds on waiting for the service to stop and for the agent to be gone.
constexpr int kStopChecks = 120;
constexpr uint32_t kStopCheckPauseMs = 1000;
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

    // The rule's steps, one after the other, until the update is settled or the
    // record is another update's.
    int run() {
        for (bool first = true;; first = false) {
            if (!first) {
                platform::sleepMs(kWatchPauseMs);
                std::optional<UpdateRecord> now = readUpdateRecord();
                if (!now) return 0;
                if (!sameUpdate(*now, record_)) {
                    logLine(kInfo, "the record names another update, the watch ends.");
                    return 0;
                }
                record_ = *now;
            }
            const UpdateDecision next = nextUpdateStep(record_, {role_, platform::currentTime(), false});
            switch (next.step) {
                case UpdateStep::Install:
                    if (!install()) return 0;
                    break;
                case UpdateStep::RestartService:
                    change([](UpdateRecord& r) { r.restartWanted = false; });
                    logLine(kInfo, "the agent runs a replaced executable, the service is restarted.");
                    restartService();
                    break;
                case UpdateStep::RollBack:
                    return rollBack(next.failure);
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
    // Tried a few times: a record that says less than what was done makes the
    // next watcher undo work that succeeded. Refused for another update's record.
    bool change(const std::function<void(UpdateRecord&)>& edit) {
        for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
            if (attempt > 0) platform::sleepMs(kStopCheckPauseMs);
            bool other = false;
            std::optional<UpdateRecord> changed = updateUpdateRecord([&](UpdateRecord& r) {
                other = !sameUpdate(r, record_);
                if (other) return false;
                edit(r);
                return true;
            });
            if (changed) {
                record_ = *changed;
                return true;
            }
            if (other) return false;
        }
        return false;
    }

    // The old version's stop script and the backup of its folder (undone by
    // restoreUpdateFolder). False, with StatusMessage saying why, when either fails.
    bool backUp() {
        if (stopModule(settings_, record_.installPath) != 0) return false;
        // Recorded before the move, so that a rollback knows whether a folder
        // existed to give back.
        const bool hadFolder = platform::pathExists(record_.installPath);
        return removeStaleBackup(record_.installPath) == 0 &&
               change([&](UpdateRecord& r) { r.hadBackup = hadFolder; }) && backupModule(record_.installPath) == 0;
    }

    // The backup and the installer. False when it rolled back.
    bool install() {
        if (!backUp()) {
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
        // The installer may remove and create the service again (an MSI's upgrade):
        // no handle of the watcher's may keep the removed one alive meanwhile.
        service_.close();
        logLine(kInfo, "execute " + std::string(kUpdatePackageFile) + ".");
        const int32_t result = runPackage(settings_, kUpdatePackageFile, [this](const platform::ProcessRecord& installer) {
            change([&](UpdateRecord& r) { r.installer = installer; });
        });
        getLogger().logLine(result == 0 ? kInfo : kError, "update watcher: execute %s, ret = %d.\n",
                            kUpdatePackageFile, result);
        const int64_t ended = platform::currentTime();
        change([&](UpdateRecord& r) {
            r.installerResultKnown = true;
            r.installerResult = result;
            r.installer = platform::ProcessRecord();
            // A commit made while the installer still ran (its restart of the
            // service came first) stays as it is.
            if (r.state != UpdateState::Installing) return;
            r.state = result == 0 ? UpdateState::Installed : UpdateState::InstallFailed;
            // The new version starts as the installer ends: its probes and a poll
            // get the whole deadline, however long the installer took.
            if (result == 0 && r.deadline < ended + r.deadlineSeconds) r.deadline = ended + r.deadlineSeconds;
        });
        if (result != 0) {
            rollBack(installerFailure(record_));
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

    // Stops the service and waits until no agent holds the folder's lock. Empty,
    // or what went wrong, as the failure text names it.
    std::string stopAndWait() {
        std::string problem;
        int error = openService();
        if (error == 0) error = service_.stopAndWait(kStopChecks, kStopCheckPauseMs);
        // No service runs no agent: an installer whose upgrade removed the old
        // product, then failed, leaves none, and the reinstall creates it again.
        if (error != 0 && error != platform::kErrorServiceDoesNotExist) {
            problem = "service " + std::string(platform::kServiceName) + " did not stop, error = " +
                      std::to_string(error);
        }
        for (int check = 0; check < kStopChecks; ++check) {
            if (check > 0) platform::sleepMs(kStopCheckPauseMs);
            const platform::FileLock free(agentLock_, false);
            if (free.held()) return problem;
        }
        const std::string lock = platform::nativePath(agentLock_);
        getLogger().logLine(kError, "update watcher: an agent still holds %s.\n", lock.c_str());
        return problem + (problem.empty() ? "" : "; ") + "an agent still holds " + lock;
    }

    // Empty, or what went wrong.
    std::string start() {
        int error = openService();
        if (error == 0) {
            error = service_.start();
            if (error == platform::kErrorServiceAlreadyRunning) error = 0;
        }
        if (error == 0) {
            getLogger().logLine(kInfo, "update watcher: service %s started.\n", platform::kServiceName);
            return std::string();
        }
        getLogger().logLine(kError, "update watcher: start of service %s failed, error = %d.\n",
                            platform::kServiceName, error);
        return "service " + std::string(platform::kServiceName) + " did not start, error = " + std::to_string(error);
    }

    void restartService() {
        stopAndWait();
        start();
    }

    // The undo of the installer, the one place where the previous version goes
    // back while the service is stopped: its executable, then its module folder.
    // What fails is told to `note`.
    // Returns what the failure text adds about the system's installer (empty when
    // its record names the restored version again, or when it keeps none).
    std::string restorePreviousVersion(const std::function<void(const std::string&)>& note) {
        const int restored = restoreKnownGood(record_);
        if (restored != 0) {
            note("restore known-good " + quotedText(record_.executable) + " failed, error = " +
                 std::to_string(restored));
        }
        // Through the system's installer too, so that its record names the version
        // that runs; before the folder, which its package lays out again. The kept
        // MSI's upgrade removes the failed version's service and creates it again:
        // a handle still open would leave the removed one marked for deletion, with
        // no service to start afterwards. start() opens it again.
        service_.close();
        const std::string installerNote = reinstallPreviousPackage(record_, settings_.packageKeys);
        if (restoreUpdateFolder(record_) != 0) note("the folder " + quotedText(record_.installPath) + " was not restored");
        return installerNote;
    }

    int rollBack(const std::string& failure) {
        std::optional<UpdateRecord> begun = updateUpdateRecord([&](UpdateRecord& r) {
            // A commit that came first stands, and another update is not this
            // watcher's to undo.
            if (!sameUpdate(r, record_) || updateSettled(r.state)) return false;
            if (r.state != UpdateState::RollingBack) r.failure = failure;
            r.state = UpdateState::RollingBack;
            r.outcome = kUpdateFailed;
            return true;
        });
        if (!begun) {
            logLine(kInfo, "nothing to roll back.");
            return 0;
        }
        record_ = *begun;
        logLine(kError, "rolling back to version " + record_.previousVersion + ": " + record_.failure);
        std::vector<std::string> problems;
        auto note = [&problems](const std::string& problem) {
            if (!problem.empty()) problems.push_back(problem);
        };
        note(stopAndWait());
        // An installer still running would write into the restored version.
        platform::endRecordedProgram(record_.installer);
        const std::string installerNote = restorePreviousVersion(note);
        // Recorded before the start, so that the restored agent finds the outcome
        // settled; a failed start is added while no agent can have reported it.
        const std::string recorded = record_.failure + installerNote;
        auto settle = [&](UpdateRecord& r) {
            std::string incomplete;
            for (const std::string& problem : problems) incomplete += (incomplete.empty() ? "" : "; ") + problem;
            r.state = UpdateState::RolledBack;
            r.failure = recorded + (incomplete.empty() ? "" : " Then the rollback was incomplete: " + incomplete + ".");
        };
        change(settle);
        const std::string started = start();
        if (!started.empty()) {
            note(started);
            change([&](UpdateRecord& r) {
                if (r.state == UpdateState::RolledBack) settle(r);
            });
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
    std::optional<UpdateRecord> record = updateUpdateRecord([](UpdateRecord& r) {
        ++r.watcherRuns;
        return true;
    });
    if (!record) return 1;
    getLogger().logLine(kInfo, "update watcher %u: update with package %s in state %s.\n",
                        static_cast<unsigned>(platform::currentProcessId()), quotedText(record->md5).c_str(),
                        updateStateName(record->state));
    Watcher watcher(*record, service, keys);
    return watcher.run();
}
