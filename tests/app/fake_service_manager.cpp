#include "fake_service_manager.h"

#include <cstdio>

namespace platform {

bool operator==(const ServiceStatus& a, const ServiceStatus& b) {
    return a.serviceType == b.serviceType && a.currentState == b.currentState &&
           a.controlsAccepted == b.controlsAccepted && a.win32ExitCode == b.win32ExitCode &&
           a.serviceSpecificExitCode == b.serviceSpecificExitCode && a.checkPoint == b.checkPoint &&
           a.waitHint == b.waitHint;
}

void PrintTo(const ServiceStatus& s, std::ostream* out) {
    *out << "{type " << s.serviceType << ", state " << s.currentState << ", accepted " << s.controlsAccepted
         << ", exit " << s.win32ExitCode << ", specific " << s.serviceSpecificExitCode << ", checkpoint "
         << s.checkPoint << ", wait " << s.waitHint << "}";
}

}  // namespace platform

namespace {

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string id(platform::ScHandle handle) { return std::to_string(handle.id); }

}  // namespace

FakeServiceManager::FakeServiceManager() { platform::setServiceManager(this); }

FakeServiceManager::~FakeServiceManager() { platform::setServiceManager(nullptr); }

bool FakeServiceManager::record(const std::string& operation, const std::string& arguments) {
    calls.push_back(operation + "(" + arguments + ")");
    auto failure = failures.find(operation);
    if (failure == failures.end()) return false;
    lastError_ = failure->second;
    return true;
}

platform::ScHandle FakeServiceManager::handOut(bool failed) {
    return failed ? platform::ScHandle{} : platform::ScHandle{nextHandle_++};
}

platform::ScHandle FakeServiceManager::openServiceManager(uint32_t desiredAccess) {
    return handOut(record("openServiceManager", hex(desiredAccess)));
}

platform::ScHandle FakeServiceManager::createService(platform::ScHandle manager,
                                                     const platform::ServiceConfig& config) {
    createdConfig = config;
    return handOut(record("createService", id(manager) + ", " + config.serviceName));
}

platform::ScHandle FakeServiceManager::openService(platform::ScHandle manager, const std::string& serviceName,
                                                   uint32_t desiredAccess) {
    return handOut(record("openService", id(manager) + ", " + serviceName + ", " + hex(desiredAccess)));
}

bool FakeServiceManager::startService(platform::ScHandle service) {
    if (record("startService", id(service))) return false;
    if (!keepsState) return true;
    if (running) {
        lastError_ = platform::kErrorServiceAlreadyRunning;
        return false;
    }
    running = true;
    return true;
}

bool FakeServiceManager::controlService(platform::ScHandle service, uint32_t control, platform::ServiceStatus&) {
    if (record("controlService", id(service) + ", " + std::to_string(control))) return false;
    if (!keepsState || control != platform::kServiceControlStop) return true;
    if (stopping_) {
        if (--stopPendingControls <= 0) stopping_ = false;
        lastError_ = platform::kErrorServiceCannotAcceptControl;
        return false;
    }
    if (!running) {
        lastError_ = platform::kErrorServiceNotActive;
        return false;
    }
    running = false;
    stopping_ = stopPendingControls > 0;
    return true;
}

bool FakeServiceManager::queryServiceStatus(platform::ScHandle service, platform::ServiceStatus& status) {
    if (record("queryServiceStatus", id(service))) return false;
    const uint32_t state = stopping_ ? platform::kServiceStopPending
                           : running ? platform::kServiceRunning
                                     : platform::kServiceStopped;
    status = platform::ServiceStatus{platform::kServiceWin32OwnProcess,   state, 0, 0, 0, 0, 0,
                                     running || stopping_ ? processId : 0};
    return true;
}

bool FakeServiceManager::queryServiceBinaryPath(platform::ScHandle service, std::string& path) {
    if (record("queryServiceBinaryPath", id(service))) return false;
    path = binaryPath;
    return true;
}

bool FakeServiceManager::deleteService(platform::ScHandle service) { return !record("deleteService", id(service)); }

bool FakeServiceManager::changeServiceConfig2(platform::ScHandle service,
                                              const platform::ServiceFailureActions& actions) {
    failureActions = actions;
    return !record("changeServiceConfig2", id(service) + ", 2");
}

bool FakeServiceManager::changeServiceConfig2(platform::ScHandle service, const platform::ServiceDescription& text) {
    description = text.description;
    // Named apart so that a test can fail the description alone.
    return !record("changeServiceConfig2/description", id(service) + ", 1");
}

void FakeServiceManager::closeServiceHandle(platform::ScHandle handle) { record("closeServiceHandle", id(handle)); }

bool FakeServiceManager::startServiceCtrlDispatcher(const std::string& serviceName,
                                                    platform::ServiceMainFunction serviceMain) {
    if (record("startServiceCtrlDispatcher", serviceName)) return false;
    std::string name = serviceName;
    char* argv[] = {name.data(), nullptr};
    serviceMain(1, argv);
    for (uint32_t control : controls) {
        if (handler != nullptr) handler(control);
    }
    return true;
}

platform::ServiceStatusHandle FakeServiceManager::registerServiceCtrlHandler(
    const std::string& serviceName, platform::ServiceHandlerFunction handlerFunction) {
    if (record("registerServiceCtrlHandler", serviceName)) return platform::ServiceStatusHandle{};
    handler = handlerFunction;
    return platform::ServiceStatusHandle{42};
}

bool FakeServiceManager::setServiceStatus(platform::ServiceStatusHandle handle, const platform::ServiceStatus& status) {
    reports.push_back(status);
    calls.push_back("setServiceStatus(" + std::to_string(handle.id) + ")");
    if (failedReports.count(reports.size()) == 0) return true;
    lastError_ = platform::kErrorInvalidHandle;
    return false;
}

bool FakeServiceManager::setConsoleCtrlHandler(platform::ConsoleStopFunction onStop) {
    if (record("setConsoleCtrlHandler", "")) return false;
    consoleStop = onStop;
    return true;
}

void FakeServiceManager::outputDebugString(const std::string& text) {
    debugOutput.push_back(text);
    calls.push_back("outputDebugString");
}
