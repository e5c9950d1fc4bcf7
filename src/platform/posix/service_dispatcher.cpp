#include "platform/posix/service_dispatcher.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/posix/systemd_notify.h"

namespace platform::posix {
namespace {

constexpr int kErrorServiceNotInExe = 1083;
constexpr uint64_t kStatusHandle = 1;

// Written by the dispatcher before it starts the service thread and read by both
// threads afterwards; the handler and the stop flag change while both run.
std::string dispatchedName;
std::string notifySocket;
std::atomic<bool> dispatching{false};
std::atomic<ServiceHandlerFunction> registeredHandler{nullptr};
std::atomic<bool> stopReported{false};
std::atomic<int> wakeFd{-1};

struct ServiceThreadStart {
    ServiceMainFunction serviceMain;
    std::string name;
};

void* serviceThread(void* argument) {
    ServiceThreadStart* start = static_cast<ServiceThreadStart*>(argument);
    // As on Windows, the service main function gets the service name as argv[0].
    char* argv[] = {start->name.data(), nullptr};
    start->serviceMain(1, argv);
    delete start;
    return nullptr;
}

int startServiceThread(ServiceMainFunction serviceMain, const std::string& name) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    ServiceThreadStart* start = new ServiceThreadStart{serviceMain, name};
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, serviceThread, start);
    pthread_attr_destroy(&attributes);
    if (error != 0) delete start;
    return error;
}

// Waits for SIGTERM or a reported stop; false when waiting itself failed.
bool waitForControls(int signalFd, int stopFd, int& error) {
    while (!stopReported.load()) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info) && info.ssi_signo == SIGTERM) {
                ServiceHandlerFunction handler = registeredHandler.load();
                if (handler == nullptr) return true;  // nothing registered that could report
                handler(kServiceControlStop);
            }
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            (void)!read(stopFd, &count, sizeof count);
        }
    }
    return true;
}

// The console's stop: the signals the watcher takes and what it then calls, set
// before the watcher starts.
sigset_t consoleStopSignals;
ConsoleStopFunction consoleStop = nullptr;

void* consoleStopThread(void*) {
    int number = 0;
    while (sigwait(&consoleStopSignals, &number) != 0) {
    }
    consoleStop();
    return nullptr;
}

}  // namespace

bool watchConsoleStop(ConsoleStopFunction onStop, int& error) {
    sigemptyset(&consoleStopSignals);
    sigaddset(&consoleStopSignals, SIGTERM);
    // A shell starts a background program of a script with SIGINT ignored, so that
    // the terminal's Ctrl-C reaches the script alone; the agent keeps it so.
    struct sigaction interrupt {};
    if (sigaction(SIGINT, nullptr, &interrupt) != 0 || interrupt.sa_handler != SIG_IGN) {
        sigaddset(&consoleStopSignals, SIGINT);
    }
    consoleStop = onStop;
    sigset_t previous;
    error = pthread_sigmask(SIG_BLOCK, &consoleStopSignals, &previous);
    if (error != 0) return false;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    error = pthread_create(&thread, &attributes, consoleStopThread, nullptr);
    pthread_attr_destroy(&attributes);
    if (error == 0) return true;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return false;
}

bool runServiceDispatcher(const std::string& serviceName, ServiceMainFunction serviceMain, int& error) {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (socket == nullptr || *socket == '\0') {
        error = kErrorFailedServiceControllerConnect;
        return false;
    }
    if (dispatching.exchange(true)) {
        error = kErrorServiceAlreadyRunning;
        return false;
    }
    dispatchedName = serviceName;
    notifySocket = socket;

    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
    int signalFd = signalfd(-1, &terminate, SFD_CLOEXEC);
    int stopFd = eventfd(0, EFD_CLOEXEC);
    if (signalFd < 0 || stopFd < 0) {
        error = errno;
        if (signalFd >= 0) close(signalFd);
        if (stopFd >= 0) close(stopFd);
        dispatching = false;
        return false;
    }
    wakeFd = stopFd;

    int threadError = startServiceThread(serviceMain, serviceName);
    bool stopped = threadError == 0 && waitForControls(signalFd, stopFd, error);
    if (threadError != 0) error = threadError;

    // The service thread may still run: it may report once more, so the stop
    // descriptor stays open and the flags stay as they are until the process ends.
    close(signalFd);
    return stopped;
}

ServiceStatusHandle registerServiceHandler(const std::string& serviceName, ServiceHandlerFunction handler, int& error) {
    if (handler == nullptr) {
        error = kErrorInvalidParameter;
        return ServiceStatusHandle{};
    }
    if (!dispatching.load() || serviceName != dispatchedName) {
        error = kErrorServiceNotInExe;
        return ServiceStatusHandle{};
    }
    registeredHandler = handler;
    return ServiceStatusHandle{kStatusHandle};
}

bool reportServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status, int& error) {
    if (handle.id != kStatusHandle || registeredHandler.load() == nullptr) {
        error = kErrorInvalidHandle;
        return false;
    }
    const char* message = nullptr;
    if (status.currentState == kServiceRunning) message = "READY=1";
    if (status.currentState == kServiceStopPending) message = "STOPPING=1";
    if (message != nullptr) {
        int sendError = sendNotification(notifySocket, message);
        if (sendError != 0) {
            error = sendError;
            return false;
        }
    }
    if (status.currentState == kServiceStopped) {
        stopReported = true;
        uint64_t one = 1;
        (void)!write(wakeFd.load(), &one, sizeof one);
    }
    return true;
}

}  // namespace platform::posix
