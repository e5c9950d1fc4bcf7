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
    manager_ = services.openServiceManager(managerAccess_);
    return manager_ ? 0 : services.lastError();
}

int ServiceControl::create(const ServiceConfig& config) {
    if (!manager_) return kErrorInvalidHandle;
    ServiceManager& services = manager();
    const ScHandle created = services.createService(manager_, config);
    if (!created) return services.lastError();
    services.closeServiceHandle(created);
    return 0;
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

int ServiceControl::binaryPath(std::string& path) {
    if (!service_) return kErrorInvalidHandle;
    ServiceManager& services = manager();
    return services.queryServiceBinaryPath(service_, path) ? 0 : services.lastError();
}

int ServiceControl::waitWhile(uint32_t pendingState, int tries, uint32_t pauseMs, ServiceStatus& status) {
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (attempt > 0) sleepMs(pauseMs);
        if (const int error = query(status)) return error;
        if (status.currentState != pendingState) return 0;
    }
    return 0;
}

int ServiceControl::remove() {
    if (!service_) return kErrorInvalidHandle;
    ServiceManager& services = manager();
    return services.deleteService(service_) ? 0 : services.lastError();
}

int ServiceControl::setFailureActions(const ServiceFailureActions& actions) {
    if (!service_) return kErrorInvalidHandle;
    ServiceManager& services = manager();
    return services.changeServiceConfig2(service_, actions) ? 0 : services.lastError();
}

int ServiceControl::setDescription(const std::string& description) {
    if (!service_) return kErrorInvalidHandle;
    ServiceManager& services = manager();
    return services.changeServiceConfig2(service_, ServiceDescription{description}) ? 0 : services.lastError();
}

ServiceRestart ServiceControl::restart(int stopTries, uint32_t pauseMs, const std::function<void()>& whileStopped) {
    ServiceRestart result;
    if (!service_) result.openError = open(kServiceAllAccess);
    if (result.openError != 0) return result;
    result.stopError = stopAndWait(stopTries, pauseMs);
    if (whileStopped) whileStopped();
    result.startError = start();
    return result;
}

}  // namespace platform
