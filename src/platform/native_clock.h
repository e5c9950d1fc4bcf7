#pragma once
// The backend half of clock.h: the real operations behind the replaceable seams.
// Only the platform layer includes this header.

#include <cstdint>

#include "platform/clock.h"

namespace platform::native {

void sleepMs(uint32_t milliseconds);
int64_t currentTime();
LocalTime toLocalTime(int64_t secondsSinceEpoch);
void exitProcess(int status);

}  // namespace platform::native
