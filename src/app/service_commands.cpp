#include "app/service_commands.h"

#include <string>

#include "app/service_runtime.h"
#include "log/console_log.h"
#include "platform/system_info.h"

namespace {

// The binary path buffer of 260 characters holds the path, its two quotes and the
// terminating NUL.
constexpr size_t kBinaryPathBuffer = 260;

platform::ServiceConfig agentServiceConfig(const std::string& quotedPath) {
    platform::ServiceConfig config;
    config.serviceName = kServiceName;
    config.displayName = kServiceDisplayName;
    config.desiredAccess = platform::kGenericRead;
    config.serviceType = platform::kServiceWin32OwnProcess;
    config.startType = platform::kServiceAutoStart;
    config.errorControl = platform::kServiceErrorNormal;
    config.binaryPath = quotedPath;
    return config;
}

// The quoted executable path, or the error code for a path that cannot be used:
// a cut path would register a service that starts the wrong program.
int quotedExecutablePath(std::string& quoted) {
    std::string path = platform::executablePath();
    if (path.empty()) return platform::kErrorBadPathname;
    if (path.size() + 3 > kBinaryPathBuffer) return platform::kErrorFilenameExcedRange;
    quoted = "\"" + path + "\"";
    return 0;
}

// Connects to the service manager: true, or false after the connect message.
bool connect(platform::ServiceControl& control) {
    const int error = control.connect();
    if (error == 0) return true;
    consoleLog("ERROR: cannot connect to Service Manager, GetLastError()= %d", error);
    return false;
}

// Connects and opens the agent's service with `access`: true, or false after the
// connect or the open message.
bool open(platform::ServiceControl& control, uint32_t access) {
    if (!connect(control)) return false;
    const int error = control.open(access);
    if (error == 0) return true;
    consoleLog("ERROR: cannot open service [%s], GetLastError()= %d", kServiceName, error);
    return false;
}

void createAndConfigure(platform::ServiceControl& control) {
    std::string quotedPath;
    int pathError = quotedExecutablePath(quotedPath);
    if (pathError != 0) {
        consoleLog("ERROR: cannot create service [%s], GetLastError()= %d", kServiceName, pathError);
        return;
    }

    if (const int error = control.create(agentServiceConfig(quotedPath))) {
        if (error == platform::kErrorServiceExists) {
            consoleLog("ERROR: service [%s] already exists", kServiceName);
        } else {
            consoleLog("ERROR: cannot create service [%s], GetLastError()= %d", kServiceName, error);
        }
        return;
    }
    consoleLog("service [%s] installed successfully", kServiceName);

    if (!open(control, platform::kServiceAllAccess)) return;
    setServiceRecovery(control);
    if (const int error = control.setDescription(kServiceDescriptionText)) {
        consoleLog("service description update failed, GetLastError()= %d", error);
    }
}

}  // namespace

int setServiceRecovery(platform::ServiceControl& service) {
    platform::ServiceFailureActions actions;
    actions.resetPeriod = 86400;
    actions.actions.assign(3, platform::ServiceAction{platform::kScActionRestart, 60000});
    const int error = service.setFailureActions(actions);
    if (error == 0) {
        consoleLog("setServiceRecovery successfully");
    } else {
        consoleLog("setServiceRecovery failed: %d", error);
    }
    return error == 0 ? 1 : 0;
}

void installService() {
    platform::ServiceControl control;
    if (connect(control)) createAndConfigure(control);
}

void uninstallService() {
    platform::ServiceControl control;
    if (!open(control, platform::kServiceAllAccess)) return;
    // The answer to the stop does not matter: the service is deleted either way.
    control.stop();
    if (const int error = control.remove()) {
        consoleLog("ERROR: cannot remove service [%s], GetLastError()= %d", kServiceName, error);
    } else {
        consoleLog("service [%s] uninstalled successfully", kServiceName);
    }
}

void startService() {
    platform::ServiceControl control;
    if (!open(control, platform::kServiceStart)) return;
    if (const int error = control.start()) {
        consoleLog("ERROR: cannot start service [%s], GetLastError()= %d", kServiceName, error);
    } else {
        consoleLog("service [%s] started successfully", kServiceName);
    }
}

void stopService() {
    platform::ServiceControl control;
    if (!open(control, platform::kServiceStop)) return;
    if (const int error = control.stop()) {
        consoleLog("ERROR: cannot stop service [%s], GetLastError()= %d", kServiceName, error);
    } else {
        consoleLog("service [%s] stopped successfully", kServiceName);
    }
}
