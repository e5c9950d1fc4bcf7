#include "app/service_runtime.h"

#include <utility>

#include "app/run_agent.h"
#include "log/console_log.h"
#include "log/lifecycle_events.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/service_manager.h"

namespace {

constexpr uint32_t kControlsAccepted = platform::kServiceAcceptStop | platform::kServiceAcceptShutdown;

// How long a stop waits for the install step it ended to be logged, within the
// stop-pending wait hint of 4000 ms.
constexpr uint32_t kInstallStepStopWaitMs = 3000;

// Shared by serviceMain and the handler without a lock: serviceMain writes them
// before it runs the agent and never again; each handler call rewrites every field
// before it reports.
platform::ServiceStatusHandle serviceStatusHandle;
platform::ServiceStatus serviceStatus;

std::function<void()> agentRunOverride;

void runAgentForService() {
    if (agentRunOverride) {
        agentRunOverride();
        return;
    }
    runAgent(false);
}

platform::ServiceStatus statusRecord(uint32_t state, uint32_t waitHint) {
    platform::ServiceStatus status;
    status.serviceType = platform::kServiceWin32OwnProcess;
    status.currentState = state;
    status.controlsAccepted = kControlsAccepted;
    status.win32ExitCode = 0;
    status.serviceSpecificExitCode = 0;
    status.checkPoint = 0;
    status.waitHint = waitHint;
    return status;
}

// Started by hand, the agent stops on the console's request as a service stop
// leaves it: an install step under way is ended with its processes, and the exit
// status is 0.
void stopConsoleAgent() {
    writeLifecycleEntry(Lifecycle::AgentStopping, "Brimlock Agent stops: it was asked to on its console.");
    platform::endInstallStepForStop(kInstallStepStopWaitMs);
    platform::exitProcess(0);
}

}  // namespace

void runServiceDispatcher() {
    platform::ServiceManager& manager = platform::serviceManager();
    if (manager.startServiceCtrlDispatcher(kServiceName, serviceMain)) return;
    int error = manager.lastError();
    if (error == platform::kErrorFailedServiceControllerConnect) {
        consoleLog("!!!Attention!!!Brimlock agent started as a console application!!!Attention!!!");
        // Before the agent starts any thread, so that the POSIX signals reach the
        // watcher and no other thread.
        if (!manager.setConsoleCtrlHandler(stopConsoleAgent)) {
            consoleLog("SetConsoleCtrlHandler() failed, GetLastError()= %d", manager.lastError());
        }
        runAgentForService();
        return;
    }
    consoleLog("StartServiceCtrlDispatcher() failed, GetLastError()= %d", error);
}

void serviceMain(uint32_t, char**) {
    platform::ServiceManager& manager = platform::serviceManager();
    serviceStatusHandle = manager.registerServiceCtrlHandler(kServiceName, serviceCtrlHandler);
    if (!serviceStatusHandle) {
        consoleLog("RegisterServiceCtrlHandler Error !\n");
        return;
    }
    serviceStatus = statusRecord(platform::kServiceStartPending, 2000);
    if (!manager.setServiceStatus(serviceStatusHandle, serviceStatus)) {
        consoleLog("SetServiceStatus in serviceMain Error !\n");
        return;
    }
    serviceStatus.currentState = platform::kServiceRunning;
    serviceStatus.waitHint = 0;
    if (!manager.setServiceStatus(serviceStatusHandle, serviceStatus)) {
        consoleLog("SetServiceStatus in serviceMain Error !\n");
        return;
    }
    runAgentForService();
}

void serviceCtrlHandler(uint32_t control) {
    platform::ServiceManager& manager = platform::serviceManager();
    serviceStatus = statusRecord(platform::kServiceRunning, 0);
    switch (control) {
        case platform::kServiceControlStop:
        case platform::kServiceControlShutdown:
            // To the system's log alone: the log file and the loop are the work
            // thread's.
            writeLifecycleEntry(Lifecycle::AgentStopping, control == platform::kServiceControlStop
                                                              ? "Brimlock Agent stops: the service is stopped."
                                                              : "Brimlock Agent stops: the system shuts down.");
            serviceStatus.currentState = platform::kServiceStopPending;
            serviceStatus.waitHint = 4000;
            manager.setServiceStatus(serviceStatusHandle, serviceStatus);
            // The work thread is not told to stop, but an install step it runs must
            // not write on after the agent is gone: it is ended with its processes.
            platform::endInstallStepForStop(kInstallStepStopWaitMs);
            serviceStatus.currentState = platform::kServiceStopped;
            serviceStatus.waitHint = 0;
            serviceStatus.checkPoint = 0;
            serviceStatus.win32ExitCode = 0;
            break;
        case platform::kServiceControlPause:
            serviceStatus.currentState = platform::kServicePaused;
            break;
        default:
            break;
    }
    if (!manager.setServiceStatus(serviceStatusHandle, serviceStatus)) {
        manager.outputDebugString("SetServiceStatus in serviceCtrlHandler out Switch Error !\n");
    }
}

void setAgentRunFunction(std::function<void()> function) { agentRunOverride = std::move(function); }
