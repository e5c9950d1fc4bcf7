#include "platform/system_info.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "platform/files.h"

namespace platform {

const char* executableSuffix() { return ""; }

std::string executablePath() {
    char buffer[PATH_MAX + 1] = {};
    ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length <= 0) return std::string();
    return std::string(buffer, static_cast<size_t>(length));
}

bool setWorkingDirectory(const std::string& path) { return chdir(nativePath(path).c_str()) == 0; }

bool setEnvironmentValue(const std::string& name, const std::string& value) {
    return setenv(name.c_str(), value.c_str(), 1) == 0;
}

uint32_t currentProcessId() { return static_cast<uint32_t>(getpid()); }

std::string workingDirectory() {
    char buffer[PATH_MAX + 1] = {};
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

bool getWindowsVersion(WindowsVersion&) { return false; }

bool isWow64Process() { return false; }

}  // namespace platform
