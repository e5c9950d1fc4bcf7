#pragma once
// A service manager that records every call in order and fails the calls a test
// names, for the service runtime, the service commands and the update's watcher.
// Its dispatcher runs the service's main function on the calling thread and then
// delivers the test's controls to the registered handler.

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/service_manager.h"

namespace platform {
bool operator==(const ServiceStatus& a, const ServiceStatus& b);
void PrintTo(const ServiceStatus& status, std::ostream* out);
}  // namespace platform

class FakeServiceManager : public platform::ServiceManager {
public:
    // Installs itself as the process's service manager for its lifetime.
    FakeServiceManager();
    ~FakeServiceManager() override;

    // Every call, e.g. "openService(1, BrimlockSvc, 0xf01ff)"; handles are numbered
    // from 1 in the order they were handed out.
    std::vector<std::string> calls;
    // Last arguments of interest.
    platform::ServiceConfig createdConfig;
    platform::ServiceFailureActions failureActions;
    std::string description;
    std::vector<platform::ServiceStatus> reports;
    std::vector<std::string> debugOutput;
    platform::ServiceHandlerFunction handler = nullptr;
    platform::ConsoleStopFunction consoleStop = nullptr;

    // The operation (by name, as in calls) fails with this error code.
    std::map<std::string, int> failures;
    // setServiceStatus fails with error 6 at these call numbers (1 = the first).
    std::set<size_t> failedReports;
    // Delivered to the registered handler after the service main function returns.
    std::vector<uint32_t> controls;
    // When set, the service has a state as a real manager keeps it: a stop of a
    // running service stops it, of a stopped one fails with 1062; a start of a
    // running one fails with 1056; the query answers it. Unset: every call succeeds.
    bool keepsState = false;
    bool running = true;
    // With keepsState: after a stop of a running service, this many later stops (and
    // queries) find it stop pending, the stops refused with 1061, before it is stopped.
    int stopPendingControls = 0;
    // The service's process while it runs, as a query reports it.
    uint32_t processId = 0;
    // What queryServiceBinaryPath answers.
    std::string binaryPath = "\"C:\\Brimlock\\pvBrimlock.exe\"";

    platform::ScHandle openServiceManager(uint32_t desiredAccess) override;
    platform::ScHandle createService(platform::ScHandle manager, const platform::ServiceConfig& config) override;
    platform::ScHandle openService(platform::ScHandle manager, const std::string& serviceName,
                                   uint32_t desiredAccess) override;
    bool startService(platform::ScHandle service) override;
    bool controlService(platform::ScHandle service, uint32_t control, platform::ServiceStatus& status) override;
    bool queryServiceStatus(platform::ScHandle service, platform::ServiceStatus& status) override;
    bool queryServiceBinaryPath(platform::ScHandle service, std::string& path) override;
    bool deleteService(platform::ScHandle service) override;
    bool changeServiceConfig2(platform::ScHandle service, const platform::ServiceFailureActions& actions) override;
    bool changeServiceConfig2(platform::ScHandle service, const platform::ServiceDescription& text) override;
    void closeServiceHandle(platform::ScHandle handle) override;
    bool startServiceCtrlDispatcher(const std::string& serviceName, platform::ServiceMainFunction serviceMain) override;
    platform::ServiceStatusHandle registerServiceCtrlHandler(const std::string& serviceName,
                                                             platform::ServiceHandlerFunction handlerFunction) override;
    bool setServiceStatus(platform::ServiceStatusHandle handle, const platform::ServiceStatus& status) override;
    void outputDebugString(const std::string& text) override;
    bool setConsoleCtrlHandler(platform::ConsoleStopFunction onStop) override;
    int lastError() override { return lastError_; }

private:
    // Records the call; true when the test asked it to fail (lastError is set).
    bool record(const std::string& operation, const std::string& arguments);
    platform::ScHandle handOut(bool failed);

    bool stopping_ = false;
    uint64_t nextHandle_ = 1;
    int lastError_ = 0;
};
