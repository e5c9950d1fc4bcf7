#pragma once
// The system's own installer, run on a package. Windows: msiexec from the system
// directory. POSIX: none here (a Debian update package runs dpkg itself), so
// nothing runs.

#include <cstdint>
#include <string>

#include "platform/process.h"

namespace platform {

// Installs the package `package` silently (no interface, no restart) with the
// extra `properties` (NAME=value words, a value with blanks in double quotes, as
// msiexec reads them), writing the installer's
// verbose log to `log`; both paths are made absolute from the working directory.
// Bounded by timeoutSeconds (0: no bound). POSIX: StartFailed with ENOSYS.
ProgramRun runSystemInstaller(const std::string& package, const std::string& log, const std::string& properties,
                              uint32_t timeoutSeconds);

// Whether the system's installer runs packages of its own, so that the agent keeps
// the package a version came in for a later rollback: true on Windows (MSI
// packages, run by msiexec), false on POSIX (an update package installs itself).
bool systemInstallerRunsPackages();

// Whether a run of the system's installer succeeded: it exited with 0, or with
// 3010 (done, a restart of the host completes it).
bool systemInstallerSucceeded(const ProgramRun& run);

}  // namespace platform
