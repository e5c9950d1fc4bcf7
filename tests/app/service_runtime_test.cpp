#include "app/service_runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fake_service_manager.h"
#include "platform/clock.h"

namespace {

using platform::ServiceStatus;
using Strings = std::vector<std::string>;

const ServiceStatus kStartPending{0x10, 2, 5, 0, 0, 0, 2000};
const ServiceStatus kRunning{0x10, 4, 5, 0, 0, 0, 0};
const ServiceStatus kStopPending{0x10, 3, 5, 0, 0, 0, 4000};
const ServiceStatus kStopped{0x10, 1, 5, 0, 0, 0, 0};
const ServiceStatus kPaused{0x10, 7, 5, 0, 0, 0, 0};

// The agent run stands in for runAgent: it records how often it ran, on which
// thread, and how many reports had been made by then.
class ServiceRuntimeTest : public testing::Test {
protected:
    void SetUp() override {
        setAgentRunFunction([this] {
            ++agentRuns;
            agentThread = std::this_thread::get_id();
            reportsBeforeAgent = fake.reports.size();
        });
    }
    void TearDown() override { setAgentRunFunction(nullptr); }

    std::string dispatch() {
        testing::internal::CaptureStderr();
        runServiceDispatcher();
        return testing::internal::GetCapturedStderr();
    }

    FakeServiceManager fake;
    int agentRuns = 0;
    std::thread::id agentThread;
    size_t reportsBeforeAgent = 0;
};

TEST_F(ServiceRuntimeTest, ConsoleStartWritesTheAttentionLineAndRunsTheAgentHere) {
    fake.failures["startServiceCtrlDispatcher"] = 1063;
    EXPECT_EQ(dispatch(), "!!!Attention!!!Brimlock agent started as a console application!!!Attention!!!\n");
    EXPECT_EQ(agentRuns, 1);
    EXPECT_EQ(agentThread, std::this_thread::get_id());
    EXPECT_EQ(fake.calls, (Strings{"startServiceCtrlDispatcher(BrimlockSvc)", "setConsoleCtrlHandler()"}));
}

// The console's stop ends the process with 0, as the entry does after a service
// stop; a watch that cannot be set up is said, and the agent runs all the same.
TEST_F(ServiceRuntimeTest, ConsoleStopExitsWithZeroAndAFailedWatchIsReported) {
    std::vector<int> exits;
    platform::setExitFunction([&exits](int status) { exits.push_back(status); });
    fake.failures["startServiceCtrlDispatcher"] = 1063;
    dispatch();
    ASSERT_NE(fake.consoleStop, nullptr);
    EXPECT_TRUE(exits.empty());
    fake.consoleStop();
    EXPECT_EQ(exits, std::vector<int>{0});
    platform::setExitFunction(nullptr);

    fake.failures["setConsoleCtrlHandler"] = 5;
    agentRuns = 0;
    EXPECT_EQ(dispatch(),
              "!!!Attention!!!Brimlock agent started as a console application!!!Attention!!!\n"
              "SetConsoleCtrlHandler() failed, GetLastError()= 5\n");
    EXPECT_EQ(agentRuns, 1);
}

TEST_F(ServiceRuntimeTest, OtherDispatcherFailuresAreReportedAndTheAgentDoesNotRun) {
    fake.failures["startServiceCtrlDispatcher"] = 1056;
    EXPECT_EQ(dispatch(), "StartServiceCtrlDispatcher() failed, GetLastError()= 1056\n");
    EXPECT_EQ(agentRuns, 0);
}

TEST_F(ServiceRuntimeTest, ServiceStartReportsPendingThenRunningBeforeTheAgentRuns) {
    EXPECT_EQ(dispatch(), "");
    EXPECT_EQ(fake.calls, (Strings{"startServiceCtrlDispatcher(BrimlockSvc)", "registerServiceCtrlHandler(BrimlockSvc)",
                                   "setServiceStatus(42)", "setServiceStatus(42)"}));
    EXPECT_EQ(fake.reports, (std::vector<ServiceStatus>{kStartPending, kRunning}));
    EXPECT_EQ(agentRuns, 1);
    EXPECT_EQ(reportsBeforeAgent, 2u);
}

TEST_F(ServiceRuntimeTest, EachControlGetsItsStatusReports) {
    struct Case {
        const char* name;
        uint32_t control;
        std::vector<ServiceStatus> reports;
    };
    const Case cases[] = {
        {"stop", 1, {kStopPending, kStopped}},
        {"shutdown", 5, {kStopPending, kStopped}},
        {"pause", 2, {kPaused}},
        {"interrogate", 4, {kRunning}},
        {"continue", 3, {kRunning}},
        {"unknown", 0x80, {kRunning}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.reports.clear();
        fake.controls = {c.control};
        dispatch();
        std::vector<ServiceStatus> afterStart(fake.reports.begin() + 2, fake.reports.end());
        EXPECT_EQ(afterStart, c.reports);
    }
}

TEST_F(ServiceRuntimeTest, FailedRegistrationOrStartReportEndsServiceMainBeforeTheAgent) {
    struct Case {
        const char* name;
        bool failRegistration;
        size_t failedReport;  // 0: none
        size_t reports;
    };
    const Case cases[] = {
        {"registration", true, 0, 0},
        {"start pending report", false, 1, 1},
        {"running report", false, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.reports.clear();
        fake.failures.clear();
        fake.failedReports.clear();
        agentRuns = 0;
        if (c.failRegistration) fake.failures["registerServiceCtrlHandler"] = 87;
        if (c.failedReport != 0) fake.failedReports = {c.failedReport};
        std::string expected = c.failRegistration ? "RegisterServiceCtrlHandler Error !\n\n"
                                                  : "SetServiceStatus in serviceMain Error !\n\n";
        EXPECT_EQ(dispatch(), expected);
        EXPECT_EQ(fake.reports.size(), c.reports);
        EXPECT_EQ(agentRuns, 0);
    }
}

TEST_F(ServiceRuntimeTest, HandlerReportsStoppedEvenWhenStopPendingFailsAndSignalsAFailedFinalReport) {
    fake.controls = {1};
    fake.failedReports = {3};  // stop pending
    dispatch();
    EXPECT_EQ(fake.reports.back(), kStopped);
    EXPECT_TRUE(fake.debugOutput.empty());

    fake.reports.clear();
    fake.failedReports = {4};  // stopped
    EXPECT_EQ(dispatch(), "");
    EXPECT_EQ(fake.debugOutput, Strings{"SetServiceStatus in serviceCtrlHandler out Switch Error !\n"});
}

}  // namespace
