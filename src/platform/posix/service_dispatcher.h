#pragma once
// The service runtime under systemd: the dispatcher that runs the service's main
// function on its own thread and turns SIGTERM into the stop control, and status
// reports sent as notifications to NOTIFY_SOCKET. Outside systemd, the watch that
// turns SIGTERM and SIGINT into the console program's stop.

#include <string>

#include "platform/service_manager.h"

namespace platform::posix {

// As ServiceManager::startServiceCtrlDispatcher. Without NOTIFY_SOCKET (not started
// by systemd) it fails with kErrorFailedServiceControllerConnect. Otherwise it
// blocks SIGTERM in the calling thread, and so in every thread started after it
// (the service thread and its children), starts serviceMain on a detached thread
// and waits: each SIGTERM calls the registered handler with kServiceControlStop on
// this thread. It returns true once kServiceStopped has been reported, or at the
// first SIGTERM when no handler is registered. SIGTERM stays blocked afterwards,
// so a second one cannot kill the process on its way out. On failure, error is set.
bool runServiceDispatcher(const std::string& serviceName, ServiceMainFunction serviceMain, int& error);

// As ServiceManager::registerServiceCtrlHandler; fails with 1083 (the service is
// not run by this process's dispatcher) for another name or outside the dispatcher.
ServiceStatusHandle registerServiceHandler(const std::string& serviceName, ServiceHandlerFunction handler, int& error);

// As ServiceManager::setServiceStatus: kServiceRunning sends "READY=1",
// kServiceStopPending "STOPPING=1", other states send nothing; kServiceStopped
// ends the dispatcher. Fails with the errno of a notification that could not be
// sent, or kErrorInvalidHandle.
bool reportServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status, int& error);

// As ServiceManager::setConsoleCtrlHandler: blocks SIGTERM, and SIGINT unless it
// is ignored, in the calling thread and starts a detached thread that waits for
// them and calls onStop at the first; the signals stay blocked, so later ones wait.
// On failure, error is set and the mask is as before.
bool watchConsoleStop(ConsoleStopFunction onStop, int& error);

}  // namespace platform::posix
