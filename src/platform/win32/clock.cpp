#include <windows.h>

#include <ctime>

#include "platform/native_clock.h"

namespace platform::native {

void sleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

LocalTime toLocalTime(int64_t secondsSinceEpoch) {
    time_t t = static_cast<time_t>(secondsSinceEpoch);
    tm parts{};
    // A time it cannot convert leaves the parts zero, as in the POSIX backend.
    (void)localtime_s(&parts, &t);
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

}  // namespace platform::native
