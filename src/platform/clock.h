#pragma once
// Time, pauses and process exit. These are the seams that tests replace: a test
// installs its own functions so that a five-minute wait takes no time and an exit
// can be observed instead of ending the test process.

#include <cstdint>
#include <functional>

namespace platform {

struct LocalTime {
    int year;   // four digits
    int month;  // 1 to 12
    int day;    // 1 to 31
    int hour;   // 0 to 23
    int minute;
    int second;
};

// Pauses the calling thread for the given milliseconds (Sleep / nanosleep).
void sleepMs(uint32_t milliseconds);

// Seconds since 1970-01-01 UTC.
int64_t currentTime();

// The local calendar time of a moment given in seconds since 1970-01-01 UTC.
LocalTime toLocalTime(int64_t secondsSinceEpoch);

// Ends the process with the status. In production it does not return; a test's
// replacement may return (or throw), so callers return right after calling it.
void exitProcess(int status);

// Test seams: an empty function restores the real behaviour.
using SleepFunction = std::function<void(uint32_t milliseconds)>;
using ClockFunction = std::function<int64_t()>;
using ExitFunction = std::function<void(int status)>;
void setSleepFunction(SleepFunction function);
void setClockFunction(ClockFunction function);
void setExitFunction(ExitFunction function);

}  // namespace platform
