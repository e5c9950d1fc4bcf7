#pragma once
// One way to talk to the agent's service through the service manager in effect
// (serviceManager()): connect, create, open, configure, start, stop, stop and
// wait within a bound, restart, query, delete. The service commands, the Windows
// installer's actions, the update's watcher and the update's installer all go
// through it; the service's name is written here once.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/service_manager.h"

namespace platform {

// The name under which the agent's service is registered, opened and addressed.
inline constexpr const char* kServiceName = "BrimlockSvc";

// How long the agent's own restarts of its service (the update's watcher and
// installer) wait for a stop: 120 tries one second apart.
inline constexpr int kServiceStopTries = 120;
inline constexpr uint32_t kServiceStopPauseMs = 1000;

// What restart() did, step by step, so that each caller writes its own lines.
struct ServiceRestart {
    int openError = 0;   // opening the service; when set, nothing else was tried
    int stopError = 0;   // stopAndWait's result; the start is tried all the same
    int startError = 0;  // start's, as the manager answered it (kErrorServiceAlreadyRunning too)
    // The service runs: it was opened and started, or found running at the start.
    bool started() const { return openError == 0 && (startError == 0 || startError == kErrorServiceAlreadyRunning); }
};

// Holds the manager's and the service's handles for a scope and closes both at
// its end, the service's first. Every operation returns 0 or the manager's error
// code; one that needs a handle not (yet) open returns kErrorInvalidHandle.
class ServiceControl {
public:
    // `managerAccess` is what connect() asks of the manager: all access by default;
    // kScManagerConnect suffices to open a service, also for a user who is not an
    // administrator (an installer's immediate action).
    explicit ServiceControl(uint32_t managerAccess = kScManagerAllAccess) : managerAccess_(managerAccess) {}
    ~ServiceControl();
    ServiceControl(const ServiceControl&) = delete;
    ServiceControl& operator=(const ServiceControl&) = delete;

    // Connects to the service manager (once; again is a no-op).
    int connect();
    // CreateServiceA with `config` on the connected manager; the new service's own
    // handle is closed at once (open() the service to work on it).
    // kErrorServiceExists when a service of that name exists, which stays as it is.
    int create(const ServiceConfig& config);
    // Connects when not yet connected and opens the service `name` with `access`.
    // The code tells a failed connect from a failed open only through connected().
    int open(uint32_t access = kServiceAllAccess, const std::string& name = kServiceName);

    // Closes the service's handle, then the manager's; a later open connects
    // again. An installer that removes the service (an MSI's upgrade) deletes it
    // only once no handle to it is open: while one is, the service is merely marked
    // for deletion, and no service of that name can be created or started until the
    // last handle closes.
    void close();

    bool connected() const { return static_cast<bool>(manager_); }
    bool opened() const { return static_cast<bool>(service_); }

    // StartServiceA; kErrorServiceAlreadyRunning for a service that runs.
    int start();
    // One stop control, not waited for; kErrorServiceNotActive for a stopped service.
    int stop();
    // Sends the stop until the manager answers that the service is not active,
    // pausing `pauseMs` (platform::sleepMs) between tries, at most `tries` times.
    // 0 once it is not active; otherwise the last error code, or kTimeoutErrorCode
    // when the manager accepted every stop and the service still ran.
    int stopAndWait(int tries, uint32_t pauseMs);
    // QueryServiceStatusEx into `status`.
    int query(ServiceStatus& status);
    // The command line that the manager runs for the service (QueryServiceConfigA).
    int binaryPath(std::string& path);
    // Asks for the status until the service leaves `pendingState` (such as
    // kServiceStartPending), pausing `pauseMs` between asks, at most `tries` asks;
    // `status` holds the last answer. 0, or the error of the failed ask.
    int waitWhile(uint32_t pendingState, int tries, uint32_t pauseMs, ServiceStatus& status);
    // DeleteService: the service goes once it has stopped and no handle to it is open.
    int remove();
    // ChangeServiceConfig2A: what the manager does after the service fails, and
    // the service's description.
    int setFailureActions(const ServiceFailureActions& actions);
    int setDescription(const std::string& description);

    // Stop, wait, start: opens the service with all access unless it is open,
    // stopAndWait(stopTries, pauseMs), then `whileStopped` when given (say, waiting
    // until the service's process has let go of a file), then start(), whatever the
    // stop gave. Each step's code is in the result; a service that already runs
    // counts as started.
    ServiceRestart restart(int stopTries = kServiceStopTries, uint32_t pauseMs = kServiceStopPauseMs,
                           const std::function<void()>& whileStopped = {});

private:
    ServiceManager& manager() const { return serviceManager(); }

    uint32_t managerAccess_;
    ScHandle manager_;
    ScHandle service_;
};

}  // namespace platform
