#pragma once
// The service management commands: install, uninstall, start and stop the service
// "BrimlockSvc". Each writes its outcome to standard error (consoleLog) and returns
// nothing; every handle it obtains is closed on every path, the manager's last
// (platform::ServiceControl).

#include <cstdint>

#include "platform/service_control.h"

inline constexpr const char* kServiceDisplayName = "Orvane Brimlock Manager";
inline constexpr const char* kServiceDescriptionText = "Provides Brimlock Service";

// Creates the service (automatic start, own process, LocalSystem, the quoted
// executable path), then sets its recovery settings and description. An existing
// service is left unchanged.
void installService();
// Asks the service to stop (without waiting or looking at the answer) and deletes it.
void uninstallService();
// Asks the service manager to start the service.
void startService();
// Sends the stop control; does not wait for the service to stop.
void stopService();

// Sets three restart actions of 60000 ms with a reset period of one day on the
// open service and writes the outcome. Nonzero on success, 0 on failure.
int setServiceRecovery(platform::ServiceControl& service);
