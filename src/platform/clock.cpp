#include "platform/clock.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "platform/native_clock.h"

// Times reach the server and the log as 64-bit seconds; a 32-bit time_t would wrap
// in January 2038 before they get there.
static_assert(sizeof(time_t) >= 8, "time_t must be 64-bit");

namespace platform {
namespace {

// The agent does all its work on one thread, and tests set these before they
// start the code under test, so plain globals suffice.
SleepFunction sleepOverride;
ClockFunction clockOverride;
ExitFunction exitOverride;

}  // namespace

void sleepMs(uint32_t milliseconds) {
    if (sleepOverride) {
        sleepOverride(milliseconds);
        return;
    }
    native::sleepMs(milliseconds);
}

int64_t currentTime() { return clockOverride ? clockOverride() : static_cast<int64_t>(time(nullptr)); }

LocalTime toLocalTime(int64_t secondsSinceEpoch) { return native::toLocalTime(secondsSinceEpoch); }

void exitProcess(int status) {
    if (exitOverride) {
        exitOverride(status);
        return;
    }
    // Another thread may still be working (the agent's thread after a service stop),
    // so static destructors must not run under it: flush the streams and end at once.
    (void)std::fflush(nullptr);
    std::_Exit(status);
}

void setSleepFunction(SleepFunction function) { sleepOverride = std::move(function); }
void setClockFunction(ClockFunction function) { clockOverride = std::move(function); }
void setExitFunction(ExitFunction function) { exitOverride = std::move(function); }

}  // namespace platform
