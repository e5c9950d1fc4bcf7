#include "platform/system_installer.h"

#include <cerrno>

namespace platform {

bool systemInstallerRunsPackages() { return false; }

ProgramRun runSystemInstaller(const std::string&, const std::string&, const std::string&, uint32_t) {
    ProgramRun run;
    run.outcome = ProgramRun::StartFailed;
    run.errorCode = ENOSYS;
    return run;
}

}  // namespace platform
