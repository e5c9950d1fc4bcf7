#pragma once
// The service control manager: the operations that the service runtime and the
// service commands need, one to one with advapi32's OpenSCManagerA, CreateServiceA,
// OpenServiceA, StartServiceA, ControlService, QueryServiceStatusEx, QueryServiceConfigA, DeleteService,
// ChangeServiceConfig2A, CloseServiceHandle, StartServiceCtrlDispatcherA, RegisterServiceCtrlHandlerA,
// SetServiceStatus, OutputDebugStringA and GetLastError, with kernel32's
// SetConsoleCtrlHandler for the console start. The Win32 backend makes the real
// calls; the POSIX backend maps them onto a systemd unit and signals. Tests replace
// the whole manager with setServiceManager.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Access rights, types and codes, with the values that Windows gives them.
inline constexpr uint32_t kScManagerAllAccess = 0xF003F;
inline constexpr uint32_t kScManagerConnect = 0x1;
inline constexpr uint32_t kGenericRead = 0x80000000;
inline constexpr uint32_t kServiceAllAccess = 0xF01FF;
inline constexpr uint32_t kServiceStart = 0x10;
inline constexpr uint32_t kServiceStop = 0x20;
inline constexpr uint32_t kServiceQueryConfig = 0x1;
inline constexpr uint32_t kServiceQueryStatus = 0x4;
inline constexpr uint32_t kServiceDelete = 0x10000;

inline constexpr uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr uint32_t kServiceAutoStart = 2;
inline constexpr uint32_t kServiceDemandStart = 3;
inline constexpr uint32_t kServiceErrorNormal = 1;
inline constexpr uint32_t kScActionRestart = 1;

inline constexpr uint32_t kServiceControlStop = 1;
inline constexpr uint32_t kServiceControlPause = 2;
inline constexpr uint32_t kServiceControlInterrogate = 4;
inline constexpr uint32_t kServiceControlShutdown = 5;

inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceStartPending = 2;
inline constexpr uint32_t kServiceStopPending = 3;
inline constexpr uint32_t kServiceRunning = 4;
inline constexpr uint32_t kServicePaused = 7;

inline constexpr uint32_t kServiceAcceptStop = 1;
inline constexpr uint32_t kServiceAcceptShutdown = 4;

// Error codes that callers test for or that the POSIX backend reports.
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorInvalidHandle = 6;
inline constexpr int kErrorInvalidParameter = 87;
inline constexpr int kErrorBadPathname = 161;
inline constexpr int kErrorFilenameExcedRange = 206;
inline constexpr int kErrorInvalidServiceControl = 1052;
inline constexpr int kErrorServiceAlreadyRunning = 1056;
inline constexpr int kErrorServiceDoesNotExist = 1060;
inline constexpr int kErrorServiceCannotAcceptControl = 1061;
inline constexpr int kErrorServiceNotActive = 1062;
inline constexpr int kErrorFailedServiceControllerConnect = 1063;
inline constexpr int kErrorServiceSpecificError = 1066;
inline constexpr int kErrorServiceExists = 1073;

// SC_HANDLE: a manager or service handle. Zero is the null handle.
struct ScHandle {
    uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
};

// SERVICE_STATUS_HANDLE, as RegisterServiceCtrlHandlerA returns it. Zero is null.
struct ServiceStatusHandle {
    uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
};

// The CreateServiceA parameters that the agent sets; load-order group, tag,
// dependencies, account and password are always null (LocalSystem / root).
struct ServiceConfig {
    std::string serviceName;
    std::string displayName;
    uint32_t desiredAccess = 0;
    uint32_t serviceType = 0;
    uint32_t startType = 0;
    uint32_t errorControl = 0;
    std::string binaryPath;  // a command line: the executable path, quoted
};

// SC_ACTION: what the manager does after a failure, and after how many ms.
struct ServiceAction {
    uint32_t type = 0;
    uint32_t delay = 0;
};

// SERVICE_FAILURE_ACTIONS (info level 2), with null reboot message and command.
struct ServiceFailureActions {
    uint32_t resetPeriod = 0;  // seconds
    std::vector<ServiceAction> actions;
};

// SERVICE_DESCRIPTION (info level 1).
struct ServiceDescription {
    std::string description;
};

// SERVICE_STATUS: seven fields in the platform's order, and the process id that
// SERVICE_STATUS_PROCESS adds when the status is queried (0 otherwise).
struct ServiceStatus {
    uint32_t serviceType = 0;
    uint32_t currentState = 0;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
    uint32_t processId = 0;
};

// A service main function and a control handler. The Win32 backend calls them
// from its own WINAPI entry points, so plain function pointers suffice here.
using ServiceMainFunction = void (*)(uint32_t argc, char** argv);
using ServiceHandlerFunction = void (*)(uint32_t control);
// What a console program does when it is asked to end; expected to end the process.
using ConsoleStopFunction = void (*)();

// Every operation that fails returns a null handle or false and leaves its code
// for lastError(), as the Win32 calls leave theirs for GetLastError().
class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    // OpenSCManagerA on the local machine's default database.
    virtual ScHandle openServiceManager(uint32_t desiredAccess) = 0;
    // CreateServiceA; kErrorServiceExists when a service of that name exists, in
    // which case nothing is changed.
    virtual ScHandle createService(ScHandle manager, const ServiceConfig& config) = 0;
    // OpenServiceA; kErrorServiceDoesNotExist when there is no such service.
    virtual ScHandle openService(ScHandle manager, const std::string& serviceName, uint32_t desiredAccess) = 0;
    // StartServiceA without arguments.
    virtual bool startService(ScHandle service) = 0;
    // ControlService: sends the control; status receives the service's status.
    virtual bool controlService(ScHandle service, uint32_t control, ServiceStatus& status) = 0;
    // QueryServiceStatusEx: the service's current status (currentState: stopped,
    // start or stop pending, running...) with the id of its process while it runs
    // (POSIX: 0).
    virtual bool queryServiceStatus(ScHandle service, ServiceStatus& status) = 0;
    // QueryServiceConfigA: the command line that the manager runs for the service
    // (binaryPath as created). POSIX: fails with ENOSYS.
    virtual bool queryServiceBinaryPath(ScHandle service, std::string& binaryPath) = 0;
    // DeleteService: marks the service for deletion.
    virtual bool deleteService(ScHandle service) = 0;
    // ChangeServiceConfig2A with SERVICE_CONFIG_FAILURE_ACTIONS (2).
    virtual bool changeServiceConfig2(ScHandle service, const ServiceFailureActions& actions) = 0;
    // ChangeServiceConfig2A with SERVICE_CONFIG_DESCRIPTION (1).
    virtual bool changeServiceConfig2(ScHandle service, const ServiceDescription& description) = 0;
    // CloseServiceHandle; a null or unknown handle is ignored.
    virtual void closeServiceHandle(ScHandle handle) = 0;

    // StartServiceCtrlDispatcherA with the table { serviceName, serviceMain } and
    // the terminating entry. Blocks while the service runs, with serviceMain on a
    // thread of its own and the handler called on the calling thread; returns true
    // once the service has reported kServiceStopped. Returns false at once with
    // kErrorFailedServiceControllerConnect when the process was not started by the
    // service manager; the Win32 backend also answers so, without connecting, while
    // the service is not being started (Wine would hand it another service's pipe).
    virtual bool startServiceCtrlDispatcher(const std::string& serviceName, ServiceMainFunction serviceMain) = 0;
    // RegisterServiceCtrlHandlerA: afterwards the service's controls arrive at
    // handler. Null on failure.
    virtual ServiceStatusHandle registerServiceCtrlHandler(const std::string& serviceName,
                                                           ServiceHandlerFunction handler) = 0;
    // SetServiceStatus.
    virtual bool setServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) = 0;
    // OutputDebugStringA.
    virtual void outputDebugString(const std::string& text) = 0;
    // SetConsoleCtrlHandler for a program started by hand: from now on the first
    // request to end it calls onStop on a thread of its own, and later ones wait for
    // it. Windows: the console's Ctrl-C, Ctrl-Break and close events (Ctrl-C stays
    // ignored where the parent had it ignored). POSIX: SIGTERM and SIGINT, blocked in
    // the calling thread and so in the threads it starts afterwards (call it before
    // any other thread runs) and taken by a thread of their own; SIGINT is left
    // alone when it was ignored at the start, as for a program started in the
    // background of a script. False when the watch could not be set up; the
    // requests then keep their default effect.
    virtual bool setConsoleCtrlHandler(ConsoleStopFunction onStop) = 0;
    // GetLastError: the code of the calling thread's last failed operation.
    virtual int lastError() = 0;
};

// The process's service manager: the one set for a test, otherwise the platform's.
ServiceManager& serviceManager();

// Test seam: replaces the service manager (not owned); nullptr restores the real one.
void setServiceManager(ServiceManager* manager);

}  // namespace platform
