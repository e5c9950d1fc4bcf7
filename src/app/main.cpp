#include "agent/settings.h"
#include "app/command_line.h"
#include "app/run_agent.h"
#include "app/service_commands.h"
#include "app/service_runtime.h"
#include "app/status_command.h"
#include "platform/clock.h"
#include "platform/permissions.h"
#include "update/update_watcher.h"

int main(int argc, char** argv) {
    // Before any file is made, for every command and every program started from here
    // on (installers, scripts, the update's watcher): an installer that ran the agent
    // under umask 000 would leave the log and the modules' folders open to all.
    platform::restrictFileCreationMask();
    switch (parseCommand(argc, argv)) {
        case kCommandHelp:
            printHelp();
            return 1;
        case kCommandInstall:
            installService();
            return 0;
        case kCommandUninstall:
            uninstallService();
            return 0;
        case kCommandStart:
            startService();
            return 0;
        case kCommandStop:
            stopService();
            return 0;
        case kCommandReset:
            runAgent(true);
            return 0;
        case kCommandStatus:
            return runStatusCommand();
        case kCommandVersion:
            printVersion();
            return 0;
        case kCommandUpdateWatch:
            return runUpdateWatchCommand(argc > 2 ? argv[2] : "", [] { return loadPackageKeys(kConfigFile); });
        default:
            // Before anything is read or written, the log included: a second agent in
            // the folder would undo the first one's installs.
            if (!holdAgentLock()) {
                platform::exitProcess(1);
                return 1;
            }
            runServiceDispatcher();
            // After a service stop the agent's thread is still in its loop; the
            // platform's exit ends the process without running static destructors.
            platform::exitProcess(0);
            return 0;
    }
}
