#pragma once
// The backend half of clock.h: the operations whose real form differs by platform.
// Only the platform layer includes this header.

#include <cstdint>

#include "platform/clock.h"

namespace platform::native {

void sleepMs(uint32_t milliseconds);
LocalTime toLocalTime(int64_t secondsSinceEpoch);

}  // namespace platform::native
