#include "platform/service_control.h"

#include "platform/clock.h"
#include "platform/process.h"

namespace platform {

ServiceControl::~ServiceControl() { close(); }

void ServiceControl::close() {
    ServiceManager& services = manager();
    if (service_) services.closeServiceHandle(service_);
    if (manager_) services.closeServiceHandle(manager_);
    service_ = ScHandle();
    manager_ = ScHandle();
}

int ServiceControl::connect() {
    if (manager_) return 0;
    ServiceManager& services = manager();
    manager_ = services.openServiceManager(kScManagerAllAccess);
    return manager_ ? 0 : services.lastError();
}

int ServiceControl::open(uint32_t access, const std::string& name) {
    if (const int error = connect()) return error;
    ServiceManager& services = manager();
    if (service_) services.closeServiceHandle(service_);
    service_ = services.openService(manager_, name, access);
    return service_ ? 0 : services.lastError();
}

int ServiceControl::start() {
    if (!service_) return kErrorInvalidHandle;
    ServiceManager& services = manager();
    return services.startService(service_) ? 0 : services.lastError();
}

int ServiceControl::stop() {
    if (!service_) return kErrorInvalidHandle;
    ServiceManager& services = manager();
    ServiceStatus status;
    return services.controlService(service_, kServiceControlStop, status) ? 0 : services.lastError();
}

int ServiceControl::stopAndWait(int tries, uint32_t pauseMs) {
    int error = kTimeoutErrorCode;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (attempt > 0) sleepMs(pauseMs);
        const int stopped = stop();
        if (stopped == kErrorServiceNotActive) return 0;
        // A stop pending answers with an error of its own on Windows: tried again.
        error = stopped == 0 ? kTimeoutErrorCode : stopped;
        if (stopped == kErrorInvalidHandle) return error;
    }
    return error;
}

int ServiceControl::query(ServiceStatus& status) {
    if (!service_) return kErrorInvalidHandle;
    ServiceManager& services = manager();
    return services.queryServiceStatus(service_, status) ? 0 : services.lastError();
}

}  // namespace platform
