#include "platform/clock.h"

#include <utility>

#include "platform/native_clock.h"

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

int64_t currentTime() { return clockOverride ? clockOverride() : native::currentTime(); }

LocalTime toLocalTime(int64_t secondsSinceEpoch) { return native::toLocalTime(secondsSinceEpoch); }

void exitProcess(int status) {
    if (exitOverride) {
        exitOverride(status);
        return;
    }
    native::exitProcess(status);
}

void setSleepFunction(SleepFunction function) { sleepOverride = std::move(function); }
void setClockFunction(ClockFunction function) { clockOverride = std::move(function); }
void setExitFunction(ExitFunction function) { exitOverride = std::move(function); }

}  // namespace platform
