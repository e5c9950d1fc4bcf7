#pragma once
// The spread start: a fleet rebooted at once would otherwise poll the control
// server in step for ever, since every agent keeps the same interval.

#include <cstdint>

// A uniformly random delay from 0 to startSplay seconds, in milliseconds; 0 for 0.
uint32_t drawStartSplayMs(int32_t startSplaySeconds);
