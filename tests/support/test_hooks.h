#pragma once
// Replaces the platform's pause, clock and process exit for one test: pauses are
// recorded and return at once, the clock can be set, and an exit is thrown as
// ExitRequested so that the test can see it.

#include <cstdint>
#include <vector>

struct ExitRequested {
    int status;
};

class TestHooks {
public:
    TestHooks();
    ~TestHooks();
    TestHooks(const TestHooks&) = delete;
    TestHooks& operator=(const TestHooks&) = delete;

    // Every pause asked for so far, in milliseconds, in order.
    const std::vector<uint32_t>& pauses() const { return pauses_; }
    void clearPauses() { pauses_.clear(); }

    // Fixes the clock at this many seconds since 1970; it advances only when told.
    void setTime(int64_t seconds);
    // Lets the clock run as the real one again.
    void useRealTime();

private:
    std::vector<uint32_t> pauses_;
    int64_t now_ = 0;
    bool fixedTime_ = false;
};
