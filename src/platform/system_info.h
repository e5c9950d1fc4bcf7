#pragma once
// Facts about the running process and its host.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The full path of the running executable (GetModuleFileNameA; /proc/self/exe),
// or an empty text when it cannot be had.
std::string executablePath();

// The ending of an executable's file name on this platform: ".exe" on Windows,
// empty elsewhere.
const char* executableSuffix();

// SetCurrentDirectoryA: false when the directory cannot be entered.
bool setWorkingDirectory(const std::string& path);

// Sets a variable of the process's environment, which the programs it starts
// inherit (SetEnvironmentVariableA; setenv). False when it cannot.
bool setEnvironmentValue(const std::string& name, const std::string& value);

// The id of the running process (GetCurrentProcessId; getpid).
uint32_t currentProcessId();

// The process's working directory (GetCurrentDirectoryA; getcwd); empty when it
// cannot be had.
std::string workingDirectory();

struct WindowsVersion {
    uint32_t major;
    uint32_t minor;
};

// GetVersionExA's major and minor version; false when there is no Windows version
// to report (the call fails, or the host is not Windows).
bool getWindowsVersion(WindowsVersion& version);

// Whether the Windows host is 64-bit as a 32-bit agent sees it: IsWow64Process for
// the current process, looked up by name (false when the function is absent), and
// always true in a 64-bit build. False when the host is not Windows.
bool isWow64Process();

}  // namespace platform
