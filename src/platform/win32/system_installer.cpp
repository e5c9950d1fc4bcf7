#include "platform/system_installer.h"

#include <windows.h>

namespace platform {

namespace {

// An absolute form of a path, from the working directory; as given when it has none.
std::string fullPath(const std::string& path) {
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) return path;
    return std::string(full, length);
}

}  // namespace

bool systemInstallerRunsPackages() { return true; }

ProgramRun runSystemInstaller(const std::string& package, const std::string& log, const std::string& properties,
                              uint32_t timeoutSeconds) {
    char directory[MAX_PATH];
    const UINT length = GetSystemDirectoryA(directory, sizeof directory);
    if (length == 0 || length >= sizeof directory) {
        ProgramRun run;
        run.outcome = ProgramRun::StartFailed;
        run.errorCode = static_cast<int>(length == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW);
        return run;
    }
    // No path can hold a double quote, so each stays one word in quotes.
    std::string parameters = "/i \"" + fullPath(package) + "\" /qn /norestart";
    if (!properties.empty()) parameters += " " + properties;
    parameters += " /l*v \"" + fullPath(log) + "\"";
    return runHidden(std::string(directory, length) + "\\msiexec.exe", parameters, timeoutSeconds);
}

}  // namespace platform
