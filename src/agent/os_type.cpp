#include "agent/os_type.h"

#include "platform/system_info.h"

int32_t osTypeFor(uint32_t major, uint32_t minor, bool wow64) {
    const int32_t bits = wow64 ? 1 : 0;
    if (major == 5 && minor == 2) return 3 + bits;
    if (major == 6) {
        if (minor <= 1) return 5 + bits;
        if (minor <= 3) return 7 + bits;
        return 0;
    }
    return 9 + bits;
}

int32_t getOsType() {
    static int32_t cached = 0;
    if (cached != 0) return cached;
    platform::WindowsVersion version{};
    if (!platform::getWindowsVersion(version)) return cached;
    int32_t code = osTypeFor(version.major, version.minor, platform::isWow64Process());
    if (code != 0) cached = code;
    return code;
}
