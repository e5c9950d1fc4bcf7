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

void createAndConfigure(platform::ServiceManager& manager, platform::ScHandle scm) {
    std::string quotedPath;
    int pathError = quotedExecutablePath(quotedPath);
    if (pathError != 0) {
        consoleLog("ERROR: cannot create service [%s], GetLastError()= %d", kServiceName, pathError);
        return;
    }

    platform::ScHandle created = manager.createService(scm, agentServiceConfig(quotedPath));
    if (!created) {
        int error = manager.lastError();
        if (error == platform::kErrorServiceExists) {
            consoleLog("ERROR: service [%s] already exists", kServiceName);
        } else {
            consoleLog("ERROR: cannot create service [%s], GetLastError()= %d", kServiceName, error);
        }
        return;
    }
    consoleLog("service [%s] installed successfully", kServiceName);
    manager.closeServiceHandle(created);

    platform::ScHandle service;
    if (openAgentService(scm, service, platform::kServiceAllAccess) != 0) return;
    setServiceRecovery(service);
    if (!manager.changeServiceConfig2(service, platform::ServiceDescription{kServiceDescriptionText})) {
        consoleLog("service description update failed, GetLastError()= %d", manager.lastError());
    }
    manager.closeServiceHandle(service);
}

}  // namespace

int connectServiceManager(platform::ScHandle& manager) {
    platform::ServiceManager& services = platform::serviceManager();
    manager = services.openServiceManager(platform::kScManagerAllAccess);
    if (manager) return 0;
    consoleLog("ERROR: cannot connect to Service Manager, GetLastError()= %d", services.lastError());
    return -1;
}

int openAgentService(platform::ScHandle manager, platform::ScHandle& service, uint32_t access) {
    platform::ServiceManager& services = platform::serviceManager();
    service = services.openService(manager, kServiceName, access);
    if (service) return 0;
    consoleLog("ERROR: cannot open service [%s], GetLastError()= %d", kServiceName, services.lastError());
    return -1;
}

int setServiceRecovery(platform::ScHandle service) {
    platform::ServiceManager& manager = platform::serviceManager();
    platform::ServiceFailureActions actions;
    actions.resetPeriod = 86400;
    actions.actions.assign(3, platform::ServiceAction{platform::kScActionRestart, 60000});
    bool ok = manager.changeServiceConfig2(service, actions);
    if (ok) {
        consoleLog("setServiceRecovery successfully");
    } else {
        consoleLog("setServiceRecovery failed: %d", manager.lastError());
    }
    return ok ? 1 : 0;
}

void installService() {
    platform::ScHandle scm;
    if (connectServiceManager(scm) != 0) return;
    createAndConfigure(platform::serviceManager(), scm);
    platform::serviceManager().closeServiceHandle(scm);
}

void uninstallService() {
    platform::ServiceManager& manager = platform::serviceManager();
    platform::ScHandle scm;
    if (connectServiceManager(scm) != 0) return;
    platform::ScHandle service;
    if (openAgentService(scm, service, platform::kServiceAllAccess) == 0) {
        platform::ServiceStatus status;
        manager.controlService(service, platform::kServiceControlStop, status);
        if (manager.deleteService(service)) {
            consoleLog("service [%s] uninstalled successfully", kServiceName);
        } else {
            consoleLog("ERROR: cannot remove service [%s], GetLastError()= %d", kServiceName, manager.lastError());
        }
        manager.closeServiceHandle(service);
    }
    manager.closeServiceHandle(scm);
}

void startService() {
    platform::ServiceManager& manager = platform::serviceManager();
    platform::ScHandle scm;
    if (connectServiceManager(scm) != 0) return;
    platform::ScHandle service;
    if (openAgentService(scm, service, platform::kServiceStart) == 0) {
        if (manager.startService(service)) {
            consoleLog("service [%s] started successfully", kServiceName);
        } else {
            consoleLog("ERROR: cannot start service [%s], GetLastError()= %d", kServiceName, manager.lastError());
        }
        manager.closeServiceHandle(service);
    }
    manager.closeServiceHandle(scm);
}

void stopService() {
    platform::ServiceManager& manager = platform::serviceManager();
    platform::ScHandle scm;
    if (connectServiceManager(scm) != 0) return;
    platform::ScHandle service;
    if (openAgentService(scm, service, platform::kServiceStop) == 0) {
        platform::ServiceStatus status;
        if (manager.controlService(service, platform::kServiceControlStop, status)) {
            consoleLog("service [%s] stopped successfully", kServiceName);
        } else {
            consoleLog("ERROR: cannot stop service [%s], GetLastError()= %d", kServiceName, manager.lastError());
        }
        manager.closeServiceHandle(service);
    }
    manager.closeServiceHandle(scm);
}
