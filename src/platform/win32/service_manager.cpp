// The real service control manager, through advapi32.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/native_service_manager.h"

namespace platform {
namespace {

SC_HANDLE toNative(ScHandle handle) { return reinterpret_cast<SC_HANDLE>(static_cast<uintptr_t>(handle.id)); }

ScHandle fromNative(SC_HANDLE handle) { return ScHandle{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle))}; }

SERVICE_STATUS toNative(const ServiceStatus& status) {
    SERVICE_STATUS result{};
    result.dwServiceType = status.serviceType;
    result.dwCurrentState = status.currentState;
    result.dwControlsAccepted = status.controlsAccepted;
    result.dwWin32ExitCode = status.win32ExitCode;
    result.dwServiceSpecificExitCode = status.serviceSpecificExitCode;
    result.dwCheckPoint = status.checkPoint;
    result.dwWaitHint = status.waitHint;
    return result;
}

ServiceStatus fromNative(const SERVICE_STATUS& status) {
    return ServiceStatus{status.dwServiceType,
                         status.dwCurrentState,
                         status.dwControlsAccepted,
                         status.dwWin32ExitCode,
                         status.dwServiceSpecificExitCode,
                         status.dwCheckPoint,
                         status.dwWaitHint};
}

// The process runs one service, so one main function and one handler suffice. The
// dispatcher calls the WINAPI entries below on its own threads; the pointers are set
// before the call that makes the dispatcher use them.
std::atomic<ServiceMainFunction> serviceMainTarget{nullptr};
std::atomic<ServiceHandlerFunction> handlerTarget{nullptr};

void WINAPI serviceMainEntry(DWORD argc, LPSTR* argv) {
    if (ServiceMainFunction target = serviceMainTarget.load()) target(argc, argv);
}

// The console's stop: the first Ctrl-C, Ctrl-Break or close event calls it on the
// thread the system starts for the event; events after it wait there, as the stop
// ends the process (a close event's handler that returned would let the system end
// the process before the stop is done).
std::atomic<ConsoleStopFunction> consoleStop{nullptr};
std::atomic<bool> consoleStopping{false};

BOOL WINAPI consoleCtrlEntry(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    ConsoleStopFunction stop = consoleStop.load();
    if (stop == nullptr) return FALSE;
    if (consoleStopping.exchange(true)) {
        for (;;) Sleep(INFINITE);
    }
    stop();
    return TRUE;
}

// Handler calls still running. Where the dispatcher calls the handler on a thread
// of its own (Wine does), StartServiceCtrlDispatcherA returns as soon as the handler
// reports SERVICE_STOPPED, while the handler has yet to return and the dispatcher
// has yet to send its answer to the control. Ending the process then would cut the
// handler short and lose the answer: the controller's ControlService fails with
// ERROR_BROKEN_PIPE although the service stopped. So the dispatcher returns only
// once no handler call is running; the dispatcher's thread writes its answer right
// after the handler returns.
struct HandlerCalls {
    std::mutex lock;
    std::condition_variable done;
    int running = 0;
};
HandlerCalls& handlerCalls() {
    static HandlerCalls* calls = new HandlerCalls();  // never destroyed: a handler may run until exit
    return *calls;
}

// Longer than any handler of ours takes; the service manager itself gives up on a
// control's answer after 30 s.
constexpr std::chrono::seconds kHandlerReturnWait{30};

void WINAPI handlerEntry(DWORD control) {
    HandlerCalls& calls = handlerCalls();
    {
        std::lock_guard<std::mutex> hold(calls.lock);
        ++calls.running;
    }
    if (ServiceHandlerFunction target = handlerTarget.load()) target(control);
    std::lock_guard<std::mutex> hold(calls.lock);
    if (--calls.running == 0) calls.done.notify_all();
}

void waitForHandlerCalls() {
    HandlerCalls& calls = handlerCalls();
    std::unique_lock<std::mutex> hold(calls.lock);
    calls.done.wait_for(hold, kHandlerReturnWait, [&calls] { return calls.running == 0; });
}

// Whether the service manager may be starting this process as the service: the
// service is being started. Wine's dispatcher connects to the control pipe of the
// service the manager started last without asking whose program it is, so a process
// started by hand while the session's own services start would take over one of
// them and run as that service; Windows gives the pipe only to the service's own
// program. Only a definite answer says no: no manager runs (a Wine session's first
// process can start before it), no such service, or not being started; where the
// manager cannot be asked otherwise, the dispatcher decides as before.
bool mayBeStartingAsService(const std::string& serviceName) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return GetLastError() != RPC_S_SERVER_UNAVAILABLE;
    bool starting = true;
    SC_HANDLE service = OpenServiceA(manager, serviceName.c_str(), SERVICE_QUERY_STATUS);
    if (service == nullptr) {
        starting = GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
    } else {
        SERVICE_STATUS status{};
        if (QueryServiceStatus(service, &status)) starting = status.dwCurrentState == SERVICE_START_PENDING;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return starting;
}

class Win32ServiceManager : public ServiceManager {
public:
    ScHandle openServiceManager(uint32_t desiredAccess) override {
        return fromNative(OpenSCManagerA(nullptr, nullptr, desiredAccess));
    }

    ScHandle createService(ScHandle manager, const ServiceConfig& config) override {
        return fromNative(CreateServiceA(toNative(manager), config.serviceName.c_str(), config.displayName.c_str(),
                                         config.desiredAccess, config.serviceType, config.startType,
                                         config.errorControl, config.binaryPath.c_str(), nullptr, nullptr, nullptr,
                                         nullptr, nullptr));
    }

    ScHandle openService(ScHandle manager, const std::string& serviceName, uint32_t desiredAccess) override {
        return fromNative(OpenServiceA(toNative(manager), serviceName.c_str(), desiredAccess));
    }

    bool startService(ScHandle service) override { return StartServiceA(toNative(service), 0, nullptr) != FALSE; }

    bool controlService(ScHandle service, uint32_t control, ServiceStatus& status) override {
        SERVICE_STATUS current{};
        const BOOL done = ControlService(toNative(service), control, &current);
        const DWORD error = GetLastError();
        status = fromNative(current);
        SetLastError(error);
        return done != FALSE;
    }

    bool queryServiceStatus(ScHandle service, ServiceStatus& status) override {
        SERVICE_STATUS_PROCESS current{};
        DWORD needed = 0;
        const BOOL done = QueryServiceStatusEx(toNative(service), SC_STATUS_PROCESS_INFO,
                                               reinterpret_cast<BYTE*>(&current), sizeof(current), &needed);
        const DWORD error = GetLastError();
        status = ServiceStatus{current.dwServiceType,
                               current.dwCurrentState,
                               current.dwControlsAccepted,
                               current.dwWin32ExitCode,
                               current.dwServiceSpecificExitCode,
                               current.dwCheckPoint,
                               current.dwWaitHint,
                               current.dwProcessId};
        SetLastError(error);
        return done != FALSE;
    }

    bool queryServiceBinaryPath(ScHandle service, std::string& binaryPath) override {
        DWORD needed = 0;
        if (!QueryServiceConfigA(toNative(service), nullptr, 0, &needed) &&
            GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return false;
        }
        std::vector<BYTE> buffer(needed > 0 ? needed : 1);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
        if (!QueryServiceConfigA(toNative(service), config, static_cast<DWORD>(buffer.size()), &needed)) return false;
        binaryPath = config->lpBinaryPathName != nullptr ? config->lpBinaryPathName : "";
        return true;
    }

    bool deleteService(ScHandle service) override { return DeleteService(toNative(service)) != FALSE; }

    bool changeServiceConfig2(ScHandle service, const ServiceFailureActions& actions) override {
        std::vector<SC_ACTION> records;
        for (const ServiceAction& action : actions.actions) {
            records.push_back(SC_ACTION{static_cast<SC_ACTION_TYPE>(action.type), action.delay});
        }
        SERVICE_FAILURE_ACTIONSA info{};
        info.dwResetPeriod = actions.resetPeriod;
        info.lpRebootMsg = nullptr;
        info.lpCommand = nullptr;
        info.cActions = static_cast<DWORD>(records.size());
        info.lpsaActions = records.empty() ? nullptr : records.data();
        return ChangeServiceConfig2A(toNative(service), SERVICE_CONFIG_FAILURE_ACTIONS, &info) != FALSE;
    }

    bool changeServiceConfig2(ScHandle service, const ServiceDescription& description) override {
        std::vector<char> text(description.description.begin(), description.description.end());
        text.push_back('\0');
        SERVICE_DESCRIPTIONA info{};
        info.lpDescription = text.data();
        return ChangeServiceConfig2A(toNative(service), SERVICE_CONFIG_DESCRIPTION, &info) != FALSE;
    }

    void closeServiceHandle(ScHandle handle) override {
        if (handle) CloseServiceHandle(toNative(handle));
    }

    bool startServiceCtrlDispatcher(const std::string& serviceName, ServiceMainFunction serviceMain) override {
        if (!mayBeStartingAsService(serviceName)) {
            SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
            return false;
        }
        serviceMainTarget.store(serviceMain);
        std::vector<char> name(serviceName.begin(), serviceName.end());
        name.push_back('\0');
        SERVICE_TABLE_ENTRYA table[] = {{name.data(), serviceMainEntry}, {nullptr, nullptr}};
        if (StartServiceCtrlDispatcherA(table) == FALSE) return false;
        waitForHandlerCalls();
        return true;
    }

    ServiceStatusHandle registerServiceCtrlHandler(const std::string& serviceName,
                                                   ServiceHandlerFunction handler) override {
        handlerTarget.store(handler);
        SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerA(serviceName.c_str(), handlerEntry);
        return ServiceStatusHandle{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle))};
    }

    bool setServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) override {
        SERVICE_STATUS native = toNative(status);
        return SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(static_cast<uintptr_t>(handle.id)), &native) !=
               FALSE;
    }

    void outputDebugString(const std::string& text) override { OutputDebugStringA(text.c_str()); }

    bool setConsoleCtrlHandler(ConsoleStopFunction onStop) override {
        consoleStop.store(onStop);
        return SetConsoleCtrlHandler(consoleCtrlEntry, TRUE) != FALSE;
    }

    int lastError() override { return static_cast<int>(GetLastError()); }
};

}  // namespace

namespace native {

ServiceManager& serviceManager() {
    static Win32ServiceManager* manager = new Win32ServiceManager();  // never destroyed: used until exit
    return *manager;
}

}  // namespace native
}  // namespace platform
