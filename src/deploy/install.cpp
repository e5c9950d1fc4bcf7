#include "deploy/install.h"

#include <cstdint>

#include "deploy/directory_moves.h"
#include "deploy/module_scripts.h"
#include "deploy/package.h"
#include "deploy/process_runner.h"
#include "log/logger.h"
#include "log/status_message.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/permissions.h"

namespace {

const char* const kMarkerDirectory = ".\\modules\\";
const char* const kBackupSuffix = ".BRIMLOCK";

constexpr uint32_t kPauseAfterInstallerMs = 2000;
constexpr int kProbes = 5;
constexpr uint32_t kPauseAfterProbeMs = 60000;
constexpr int kToleratedFailures = 3;

// A name that would lead out of the marker directory names no marker.
bool namesMarker(const std::string& name) {
    return name.find_first_of("\\/") == std::string::npos && name != "." && name != "..";
}

void createMarker(const std::string& name) {
    if (!platform::isDirectory(kMarkerDirectory)) platform::createDirectory(kMarkerDirectory);
    const std::string marker = kMarkerDirectory + name;
    if (!namesMarker(name) || (!platform::pathExists(marker) && !platform::createEmptyFile(marker))) {
        getLogger().logLine(kError, "create file %s error.\n", marker.c_str());
    }
}

}  // namespace

int installModule(const DeploySettings& settings, const ModuleInfo& module) {
    if (downloadPackage(settings, module.uri) == -1) return 1;
    if (verifyPackage(module.md5) == -1) return 2;
    if (stopModule(settings, module.installPath) == -1) return 3;
    if (backupModule(module.installPath) == -1) return 4;
    if (runInstaller(settings, module.installPath) == -1) return 5;
    if (superviseStart(settings, module.installPath) == -1) return 6;
    createMarker(module.name);
    setStatusMessage("install succ.");
    return 0;
}

int runInstaller(const DeploySettings& settings, const std::string& installPath) {
    // The download leaves the file without an execute bit; Windows needs none.
    platform::makeExecutable(kPackageFile);
    int result = 0;
    if (runIfExists(settings, kPackageFile) != 0) {
        rollbackModule(installPath);
        result = -1;
    }
    // Lets the installer's own children let go of the file before it is deleted.
    platform::sleepMs(kPauseAfterInstallerMs);
    platform::deleteFile(kPackageFile);
    return result;
}

int superviseStart(const DeploySettings& settings, const std::string& installPath) {
    int failures = 0;
    for (int probe = 0; probe < kProbes; ++probe) {
        if (probeModule(settings, installPath) != 1 && ++failures > kToleratedFailures) {
            stopModule(settings, installPath);
            rollbackModule(installPath);
            setStatusMessage("restart more than 3 times in 5 minute.");
            getLogger().logLine(kError, "%s\n", statusMessage());
            return -1;
        }
        platform::sleepMs(kPauseAfterProbeMs);
    }
    // Runs whether or not there is a backup; a first install has none.
    removeDirectory(installPath + kBackupSuffix);
    return 0;
}

int hasMarker(const std::string& name) {
    if (!platform::pathExists(kMarkerDirectory)) return -1;
    if (!namesMarker(name)) return 0;
    return platform::pathExists(kMarkerDirectory + name) ? 1 : 0;
}
