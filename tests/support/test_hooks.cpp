#include "support/test_hooks.h"

#include "platform/clock.h"

TestHooks::TestHooks() {
    platform::setSleepFunction([this](uint32_t ms) { pauses_.push_back(ms); });
    platform::setExitFunction([](int status) { throw ExitRequested{status}; });
}

TestHooks::~TestHooks() {
    platform::setSleepFunction(nullptr);
    platform::setExitFunction(nullptr);
    platform::setClockFunction(nullptr);
}

void TestHooks::setTime(int64_t seconds) {
    now_ = seconds;
    if (!fixedTime_) {
        fixedTime_ = true;
        platform::setClockFunction([this] { return now_; });
    }
}

void TestHooks::useRealTime() {
    fixedTime_ = false;
    platform::setClockFunction(nullptr);
}
