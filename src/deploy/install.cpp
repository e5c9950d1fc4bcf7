#include "deploy/install.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "deploy/directory_moves.h"
#include "deploy/install_journal.h"
#include "deploy/interrupted_install.h"
#include "deploy/module_refusals.h"
#include "deploy/module_scripts.h"
#include "deploy/package.h"
#include "deploy/process_runner.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "log/secret.h"
#include "log/status_message.h"
#include "platform/clock.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/permissions.h"

namespace {

const char* const kMarkerDirectory = ".\\modules\\";
// Where a backup goes that must no longer be restorable.

constexpr uint32_t kPauseAfterInstallerMs = 2000;
constexpr int kToleratedFailures = 3;

// The result of an install whose new version passed but whose marker cannot be made:
// the number the marker step would have in the list of steps.
constexpr int kMarkerFailed = 7;

// Only a name that can be one file in the marker directory names a marker: one
// with a separator would lead out of it, and one with a NUL would name another.
bool namesMarker(const std::string& name) { return platform::isPossibleFileName(name); }

// False, with "create file <marker> error." in StatusMessage and the log, when the
// marker is missing and cannot be made.
bool createMarker(const std::string& name) {
    if (!platform::isDirectory(kMarkerDirectory)) platform::createDirectory(kMarkerDirectory);
    const std::string marker = kMarkerDirectory + name;
    if (namesMarker(name) && (platform::pathExists(marker) || platform::createEmptyFile(marker))) return true;
    formatStatusMessage("create file %s error.", quotedText(marker).c_str());
    getLogger().logLine(kError, "%s\n", statusMessage());
    return false;
}

void reportBackupRefused(const std::string& installPath, const char* reason) {
    formatStatusMessage("backup %s failed, %s.", maskSecret(installPath).c_str(), reason);
    logStatusMessage(kError);
}

// The backup step. The journal is written only once the backup path is free, so a
// journal always names a backup that is exactly the version this install replaces
// (or none yet); a restore never moves a half-removed stale backup over a good
// version.
int backUp(const DeploySettings& settings, const ModuleInfo& module) {
    if (std::optional<InstallJournal> journal = readInstallJournal(module.name)) {
        // The stop step has just run in module.installPath; a journal of another
        // path has its own version to stop.
        const bool stopFirst = journal->installPath != module.installPath;
        if (restoreInterruptedInstall(settings, *journal, stopFirst) != 0) {
            // Going on would remove the backup, which may be the only good copy.
            reportBackupRefused(module.installPath, "interrupted install cannot be restored");
            return -1;
        }
    } else if (installJournalExists(module.name)) {
        // A journal that cannot be read may still guard that copy.
        reportBackupRefused(module.installPath, "interrupted install cannot be restored");
        return -1;
    }
    if (removeStaleBackup(module.installPath) != 0) return -1;
    if (!writeInstallJournal({module.name, module.installPath})) {
        reportBackupRefused(module.installPath, "journal cannot be written");
        return -1;
    }
    if (backupModule(module.installPath) == -1) {
        // installPath is intact after a failed move; a journal left behind would
        // make the next install restore over it.
        removeInstallJournal(module.name);
        return -1;
    }
    return 0;
}

// Moves the backup out of the name a restore looks for, in one rename, then removes
// it: a crash during the removal leaves a leftover that nothing moves back. 0 when
// no backup is left under its name.
int discardBackup(const std::string& installPath) {
    const std::string backup = installPath + kBackupSuffix;
    if (!platform::pathExists(backup)) return 0;
    const std::string discarded = backup + kDiscardedSuffix;
    if (platform::pathExists(discarded)) removeDirectory(discarded);
    const int moved = platform::movePath(backup, discarded);
    if (moved != 0) {
        getLogger().logLine(kError, "discard backup %s failed, error = %d.\n", quotedText(backup).c_str(), moved);
        return -1;
    }
    getLogger().logLine(kInfo, "backup %s discarded, the accepted version stays.\n", quotedText(backup).c_str());
    removeDirectory(discarded);
    return 0;
}

// The steps of installModule, up to the result.
int runInstallSteps(const DeploySettings& settings, const ModuleInfo& module, const std::vector<ModulePlace>& others) {
    auto begin = [&](int step) {
        if (settings.onInstallStep) settings.onInstallStep(module, step);
    };
    begin(1);
    // Refused before any step, and reported as the first step's failure.
    if (refuseModuleName(module.name) || refuseInstallPath(module.installPath, settings.installRoots)) return 1;
    if (refuseOverlappingInstallPath(module, others)) return 1;
    const InstallStepScope steps;
    if (downloadPackage(settings, module.uri) == -1) return 1;
    begin(2);
    if (verifyPackage(settings, module.uri, module.md5) == -1) return 2;
    begin(3);
    if (stopModule(settings, module.installPath) == -1) return 3;
    begin(4);
    if (backUp(settings, module) == -1) return 4;
    begin(5);
    if (runInstaller(settings, module.installPath, module.name) == -1) return 5;
    begin(6);
    if (superviseStart(settings, module.installPath, module.name) == -1) return 6;
    // The new version stays: it passed. Without its marker it is neither watched nor
    // named as installed, so the server must not hear of a success.
    if (!createMarker(module.name)) return kMarkerFailed;
    setStatusMessage("install succ.");
    return 0;
}

}  // namespace

int installModule(const DeploySettings& settings, const ModuleInfo& module, const std::vector<ModulePlace>& others) {
    const int result = runInstallSteps(settings, module, others);
    // Whichever step ended the install, the package is of no further use, and on a
    // full disk it would keep the disk full. The installer step removed it already.
    platform::deleteFile(kPackageFile);
    return result;
}

int32_t runPackage(const DeploySettings& settings, const std::string& package, const ProgramStarted& started) {
    // The download leaves the file without an execute bit; Windows needs none.
    platform::makeExecutable(package);
    const int32_t result = runIfExists(settings, package, started);
    // Lets the installer's own children let go of the file before it is deleted.
    platform::sleepMs(kPauseAfterInstallerMs);
    platform::deleteFile(package);
    return result;
}

int runInstaller(const DeploySettings& settings, const std::string& installPath, const std::string& name) {
    if (runPackage(settings, kPackageFile) == 0) return 0;
    if (rollbackModule(installPath) == 0) removeInstallJournal(name);
    return -1;
}

bool passesStartProbes(const DeploySettings& settings, const std::string& installPath) {
    int failures = 0;
    for (int probe = 0; probe < kStartProbes; ++probe) {
        if (probeModule(settings, installPath) != 1 && ++failures > kToleratedFailures) return false;
        if (settings.onSupervisionProbe) settings.onSupervisionProbe();
        platform::sleepMs(kPauseAfterProbeMs);
    }
    return true;
}

int superviseStart(const DeploySettings& settings, const std::string& installPath, const std::string& name) {
    if (!passesStartProbes(settings, installPath)) {
        stopModule(settings, installPath);
        if (rollbackModule(installPath) == 0) removeInstallJournal(name);
        setStatusMessage("restart more than 3 times in 5 minute.");
        logStatusMessage(kError);
        return -1;
    }
    // The new version is accepted. The journal goes first: with the other order a
    // crash during the removal would leave a journal naming a half-removed backup,
    // and the next start would restore that over the accepted version.
    if (removeInstallJournal(name)) {
        // Runs whether or not there is a backup; a first install has none. What it
        // had to leave (a file system mounted inside) does not fail the install.
        const std::string backup = installPath + kBackupSuffix;
        const int removed = removeDirectory(backup);
        if (removed != 0 && platform::pathExists(backup)) {
            getLogger().logLine(kError, "remove backup %s failed, error = %d.\n", quotedText(backup).c_str(), removed);
        }
        return 0;
    }
    // A journal that stays must name no backup, or the next start moves the old
    // version back over the accepted one.
    if (discardBackup(installPath) == 0) return 0;
    // Nothing keeps the next start from reverting: the new version is not accepted.
    stopModule(settings, installPath);
    if (rollbackModule(installPath) == 0) removeInstallJournal(name);
    formatStatusMessage("install of %s not accepted: its journal cannot be removed.", quotedText(installPath).c_str());
    getLogger().logLine(kError, "%s\n", statusMessage());
    return -1;
}

void createModuleMarker(const std::string& name) { createMarker(name); }

int hasMarker(const std::string& name) {
    if (!platform::pathExists(kMarkerDirectory)) return -1;
    if (!namesMarker(name)) return 0;
    return platform::pathExists(kMarkerDirectory + name) ? 1 : 0;
}
