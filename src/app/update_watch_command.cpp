#include "app/update_watch_command.h"

#include "agent/settings.h"
#include "update/update_watcher.h"
#include "platform/service_control.h"
#include "platform/system_info.h"

int runUpdateWatchCommand(const std::string& folder) {
    if (!folder.empty() && !platform::setWorkingDirectory(folder)) return 1;
    platform::ServiceControl service;
    return runUpdateWatcher(service, loadPackageKeys(kConfigFile));
}
