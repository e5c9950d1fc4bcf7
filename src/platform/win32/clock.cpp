#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/native_clock.h"

namespace platform::native {

void sleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

int64_t currentTime() { return static_cast<int64_t>(time(nullptr)); }

LocalTime toLocalTime(int64_t secondsSinceEpoch) {
    time_t t = static_cast<time_t>(secondsSinceEpoch);
    tm parts{};
    localtime_s(&parts, &t);
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

// Another thread may still be working (the agent's thread after a service stop),
// so static destructors must not run under it: flush the streams and end at once.
void exitProcess(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace platform::native
