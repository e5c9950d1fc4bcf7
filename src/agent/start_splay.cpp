#include "agent/start_splay.h"

#include <random>

uint32_t drawStartSplayMs(int32_t startSplaySeconds) {
    if (startSplaySeconds <= 0) return 0;
    // Seeded from the system's random source, so that agents started in the same
    // second by the same image still draw different delays.
    std::random_device source;
    std::mt19937 generator(source());
    std::uniform_int_distribution<uint32_t> delay(0, static_cast<uint32_t>(startSplaySeconds) * 1000u);
    return delay(generator);
}
