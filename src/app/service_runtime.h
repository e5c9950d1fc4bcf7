#pragma once
// The agent's life under the service manager: the dispatcher with its console
// fallback, the service's main function and its control handler. Messages go to
// standard error (consoleLog), the handler's only one to the debugger output.

#include <cstdint>
#include <functional>

#include "platform/service_control.h"

// The name under which the service is registered, created, opened and addressed.
using platform::kServiceName;

// Connects the process to the service manager and returns once the service has
// stopped. When the process was not started by the service manager it writes the
// attention line and runs the agent on the calling thread instead, and the
// console's request to end it (Ctrl-C, Ctrl-Break, close; POSIX SIGTERM, SIGINT)
// stops it as a service stop does, with exit status 0; on any other dispatcher
// failure it writes the failure line and returns.
void runServiceDispatcher();

// The service's main function (the arguments are ignored): registers the control
// handler, reports start pending (wait hint 2000) and running, then runs the agent.
// On a failed registration or report it writes its line and returns.
void serviceMain(uint32_t argc, char** argv);

// Answers a control: stop and shutdown report stop pending (wait hint 4000) and
// then stopped, pause reports paused, anything else reports running.
void serviceCtrlHandler(uint32_t control);

// Test seam: what runs the agent for the service and the console fallback;
// an empty function restores runAgent(false).
void setAgentRunFunction(std::function<void()> function);
