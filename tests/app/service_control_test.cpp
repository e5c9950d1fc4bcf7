// The one service control: restart (stop, wait within its bound, start) and the
// wait on a pending state, against the recording service manager, with pauses
// recorded instead of slept.
#include "platform/service_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_service_manager.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace {

using Strings = std::vector<std::string>;
using Pauses = std::vector<uint32_t>;

class ServiceControlTest : public testing::Test {
protected:
    ServiceControlTest() {
        platform::setSleepFunction([this](uint32_t ms) { pauses.push_back(ms); });
        fake.keepsState = true;
    }
    ~ServiceControlTest() override { platform::setSleepFunction(nullptr); }

    FakeServiceManager fake;
    Pauses pauses;
};

// Stops until the manager answers that the service is not active, then what the
// caller waits for, then the start; the handles close at the end, the manager's last.
TEST_F(ServiceControlTest, RestartStopsWaitsThenStarts) {
    {
        platform::ServiceControl service;
        const platform::ServiceRestart restart =
            service.restart(5, 1000, [this] { fake.calls.push_back("whileStopped"); });
        EXPECT_EQ(restart.openError, 0);
        EXPECT_EQ(restart.stopError, 0);
        EXPECT_EQ(restart.startError, 0);
        EXPECT_TRUE(restart.started());
    }
    EXPECT_EQ(fake.calls, (Strings{
                              "openServiceManager(0xf003f)",
                              "openService(1, BrimlockSvc, 0xf01ff)",
                              "controlService(2, 1)",
                              "controlService(2, 1)",
                              "whileStopped",
                              "startService(2)",
                              "closeServiceHandle(2)",
                              "closeServiceHandle(1)",
                          }));
    EXPECT_EQ(pauses, (Pauses{1000}));
    EXPECT_TRUE(fake.running);
}

// Each step's own code, for the caller's own lines: the start is tried whatever
// the stop gave; nothing runs without the service; one already running (a stop
// refused leaves it so) counts as started, and its code stays visible.
TEST_F(ServiceControlTest, RestartReportsEveryStepsCode) {
    struct Case {
        const char* what;
        std::map<std::string, int> failures;
        int stopPending;
        platform::ServiceRestart expected;
        bool started;
        size_t stops;
    };
    const Case cases[] = {
        {"no such service", {{"openService", 1060}}, 0, {1060, 0, 0}, false, 0},
        {"the stop refused", {{"controlService", 5}}, 0, {0, 5, 1056}, true, 3},
        {"still stop pending at the bound", {}, 10, {0, platform::kErrorServiceCannotAcceptControl, 0}, true, 3},
        {"already running", {{"startService", 1056}}, 0, {0, 0, 1056}, true, 2},
        {"the start refused", {{"startService", 1053}}, 0, {0, 0, 1053}, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServiceManager manager;
        manager.keepsState = true;
        manager.failures = c.failures;
        manager.stopPendingControls = c.stopPending;
        platform::ServiceControl service;
        const platform::ServiceRestart restart = service.restart(3, 500);
        EXPECT_EQ(restart.openError, c.expected.openError);
        EXPECT_EQ(restart.stopError, c.expected.stopError);
        EXPECT_EQ(restart.startError, c.expected.startError);
        EXPECT_EQ(restart.started(), c.started);
        size_t stops = 0;
        size_t starts = 0;
        for (const std::string& call : manager.calls) {
            stops += call.rfind("controlService", 0) == 0 ? 1 : 0;
            starts += call.rfind("startService", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(stops, c.stops);
        EXPECT_EQ(starts, c.expected.openError == 0 ? 1u : 0u);
    }
}

// The agent's own bound: 120 stops one second apart.
TEST_F(ServiceControlTest, RestartWaitsTwoMinutesForAStopByDefault) {
    fake.keepsState = false;
    platform::ServiceControl service;
    EXPECT_EQ(service.restart().stopError, platform::kTimeoutErrorCode);
    EXPECT_EQ(pauses, Pauses(119, 1000));
}

// A caller that opened the service itself (with its own access and its own line
// for a failure) keeps that handle; a stop that every time is taken but never
// ends ends in the timeout code after its tries.
TEST_F(ServiceControlTest, RestartUsesTheCallersOpenServiceAndBoundsTheStop) {
    fake.keepsState = false;
    platform::ServiceControl service;
    ASSERT_EQ(service.open(platform::kServiceStop | platform::kServiceStart), 0);
    const platform::ServiceRestart restart = service.restart(4, 250);
    EXPECT_EQ(restart.stopError, platform::kTimeoutErrorCode);
    EXPECT_TRUE(restart.started());
    EXPECT_EQ(fake.calls, (Strings{
                              "openServiceManager(0xf003f)",
                              "openService(1, BrimlockSvc, 0x30)",
                              "controlService(2, 1)",
                              "controlService(2, 1)",
                              "controlService(2, 1)",
                              "controlService(2, 1)",
                              "startService(2)",
                          }));
    EXPECT_EQ(pauses, (Pauses{250, 250, 250}));
}

// The wait on a pending state asks at once, pauses between asks, and ends at its
// bound with the last answer; a failed ask ends it with its code. The manager's
// access is the one given, as an immediate installer action needs only to connect.
TEST_F(ServiceControlTest, WaitWhilePendingIsBoundedAndKeepsTheLastAnswer) {
    fake.stopPendingControls = 1;
    platform::ServiceControl service(platform::kScManagerConnect);
    ASSERT_EQ(service.open(platform::kServiceQueryStatus | platform::kServiceStop), 0);
    ASSERT_EQ(service.stop(), 0);
    platform::ServiceStatus status;
    EXPECT_EQ(service.waitWhile(platform::kServiceStopPending, 3, 100, status), 0);
    EXPECT_EQ(status.currentState, platform::kServiceStopPending);
    EXPECT_EQ(pauses, (Pauses{100, 100}));

    pauses.clear();
    EXPECT_EQ(service.waitWhile(platform::kServiceRunning, 3, 100, status), 0);
    EXPECT_TRUE(pauses.empty());

    fake.failures["queryServiceStatus"] = 6;
    EXPECT_EQ(service.waitWhile(platform::kServiceStopPending, 3, 100, status), 6);
    EXPECT_EQ(fake.calls.front(), "openServiceManager(0x1)");
}

}  // namespace
