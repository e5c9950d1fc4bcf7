#include "deploy/module_scripts.h"

#include "deploy/module_refusals.h"
#include "deploy/process_runner.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

// Gives a stopped module time to let go of its files before they are moved.
constexpr uint32_t kPauseAfterStopMs = 2000;

// The result of a script that is refused before it could run.
constexpr int32_t kRefused = -1;

// runIfExists, but an existing script that another user could have written is
// refused (with its line) and not run.
int32_t runScript(const DeploySettings& settings, const std::string& script) {
    if (platform::pathExists(script) && refuseScript(script)) return kRefused;
    return runIfExists(settings, script);
}

}  // namespace

int32_t probeModule(const DeploySettings& settings, const std::string& installPath) {
    if (refuseInstallPath(installPath, settings.installRoots)) return kRefused;
    return runScript(settings, installPath + "\\admin\\trystart.bat");
}

int stopModule(const DeploySettings& settings, const std::string& installPath) {
    const std::string script = installPath + "\\admin\\stop.bat";
    if (platform::pathExists(script) && runScript(settings, script) != 0) return -1;
    platform::sleepMs(kPauseAfterStopMs);
    return 0;
}

int32_t uninstallModule(const DeploySettings& settings, const std::string& installPath) {
    if (refuseInstallPath(installPath, settings.installRoots)) return kRefused;
    return runScript(settings, installPath + "\\admin\\uninstall.bat");
}
