#include "platform/system_installer.h"

namespace platform {

// 3010 is ERROR_SUCCESS_REBOOT_REQUIRED: the product is installed, a file in use is
// replaced at the next start of the host.
bool systemInstallerSucceeded(const ProgramRun& run) {
    return run.outcome == ProgramRun::Exited && (run.exitCode == 0 || run.exitCode == 3010);
}

}  // namespace platform
