#pragma once
// One way to talk to the agent's service through the service manager in effect
// (serviceManager()): connect, open, start, stop, stop and wait within a bound,
// query. The service commands, the update's watcher and the update's installer
// all go through it; the service's name is written here once.

#include <cstdint>
#include <string>

#include "platform/service_manager.h"

namespace platform {

// The name under which the agent's service is registered, opened and addressed.
inline constexpr const char* kServiceName = "BrimlockSvc";

// Holds the manager's and the service's handles for a scope and closes both at
// its end, the service's first. Every operation returns 0 or the manager's error
// code; one that needs a handle not (yet) open returns kErrorInvalidHandle.
class ServiceControl {
public:
    ServiceControl() = default;
    ~ServiceControl();
    ServiceControl(const ServiceControl&) = delete;
    ServiceControl& operator=(const ServiceControl&) = delete;

    // Connects to the service manager with all access (once; again is a no-op).
    int connect();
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
    ScHandle managerHandle() const { return manager_; }
    ScHandle serviceHandle() const { return service_; }
    ServiceManager& manager() const { return serviceManager(); }

    // StartServiceA; kErrorServiceAlreadyRunning for a service that runs.
    int start();
    // One stop control, not waited for; kErrorServiceNotActive for a stopped service.
    int stop();
    // Sends the stop until the manager answers that the service is not active,
    // pausing `pauseMs` (platform::sleepMs) between tries, at most `tries` times.
    // 0 once it is not active; otherwise the last error code, or kTimeoutErrorCode
    // when the manager accepted every stop and the service still ran.
    int stopAndWait(int tries, uint32_t pauseMs);
    // QueryServiceStatus into `status`.
    int query(ServiceStatus& status);

private:
    ScHandle manager_;
    ScHandle service_;
};

}  // namespace platform
