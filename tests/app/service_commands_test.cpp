#include "app/service_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_service_manager.h"
#include "platform/system_info.h"

namespace {

using Strings = std::vector<std::string>;

std::string stderrOf(void (*command)()) {
    testing::internal::CaptureStderr();
    command();
    return testing::internal::GetCapturedStderr();
}

class ServiceCommandsTest : public testing::Test {
protected:
    FakeServiceManager fake;
};

TEST_F(ServiceCommandsTest, InstallCreatesTheServiceThenSetsRecoveryAndDescription) {
    EXPECT_EQ(stderrOf(installService),
              "service [BrimlockSvc] installed successfully\n"
              "setServiceRecovery successfully\n");
    EXPECT_EQ(fake.calls, (Strings{
                              "openServiceManager(0xf003f)",
                              "createService(1, BrimlockSvc)",
                              "closeServiceHandle(2)",
                              "openService(1, BrimlockSvc, 0xf01ff)",
                              "changeServiceConfig2(3, 2)",
                              "changeServiceConfig2/description(3, 1)",
                              "closeServiceHandle(3)",
                              "closeServiceHandle(1)",
                          }));

    const platform::ServiceConfig& config = fake.createdConfig;
    EXPECT_EQ(config.serviceName, "BrimlockSvc");
    EXPECT_EQ(config.displayName, "Orvane Brimlock Manager");
    EXPECT_EQ(config.desiredAccess, 0x80000000u);
    EXPECT_EQ(config.serviceType, 0x10u);
    EXPECT_EQ(config.startType, 2u);
    EXPECT_EQ(config.errorControl, 1u);
    EXPECT_EQ(config.binaryPath, "\"" + platform::executablePath() + "\"");

    EXPECT_EQ(fake.failureActions.resetPeriod, 86400u);
    ASSERT_EQ(fake.failureActions.actions.size(), 3u);
    for (const platform::ServiceAction& action : fake.failureActions.actions) {
        EXPECT_EQ(action.type, 1u);
        EXPECT_EQ(action.delay, 60000u);
    }
    EXPECT_EQ(fake.description, "Provides Brimlock Service");
}

TEST_F(ServiceCommandsTest, InstallOfAnExistingServiceChangesNothing) {
    fake.failures["createService"] = 1073;
    EXPECT_EQ(stderrOf(installService), "ERROR: service [BrimlockSvc] already exists\n");
    EXPECT_EQ(fake.calls,
              (Strings{"openServiceManager(0xf003f)", "createService(1, BrimlockSvc)", "closeServiceHandle(1)"}));
}

TEST_F(ServiceCommandsTest, InstallReportsOtherCreationFailuresWithTheirCode) {
    fake.failures["createService"] = 5;
    EXPECT_EQ(stderrOf(installService), "ERROR: cannot create service [BrimlockSvc], GetLastError()= 5\n");
    EXPECT_EQ(fake.calls.back(), "closeServiceHandle(1)");
}

TEST_F(ServiceCommandsTest, InstallGoesOnAfterRecoveryFailsAndReportsTheDescriptionFailure) {
    fake.failures["changeServiceConfig2"] = 87;
    fake.failures["changeServiceConfig2/description"] = 5;
    EXPECT_EQ(stderrOf(installService),
              "service [BrimlockSvc] installed successfully\n"
              "setServiceRecovery failed: 87\n"
              "service description update failed, GetLastError()= 5\n");
    EXPECT_EQ(fake.calls.size(), 8u);
    EXPECT_EQ(fake.calls[6], "closeServiceHandle(3)");
    EXPECT_EQ(fake.calls[7], "closeServiceHandle(1)");
}

TEST_F(ServiceCommandsTest, InstallStopsWhenTheNewServiceCannotBeReopened) {
    fake.failures["openService"] = 1060;
    EXPECT_EQ(stderrOf(installService),
              "service [BrimlockSvc] installed successfully\n"
              "ERROR: cannot open service [BrimlockSvc], GetLastError()= 1060\n");
    EXPECT_EQ(fake.calls, (Strings{
                              "openServiceManager(0xf003f)",
                              "createService(1, BrimlockSvc)",
                              "closeServiceHandle(2)",
                              "openService(1, BrimlockSvc, 0xf01ff)",
                              "closeServiceHandle(1)",
                          }));
}

struct CommandCase {
    const char* name;
    void (*command)();
    const char* openCall;
};

const CommandCase kOpeningCommands[] = {
    {"uninstall", uninstallService, "openService(1, BrimlockSvc, 0xf01ff)"},
    {"start", startService, "openService(1, BrimlockSvc, 0x10)"},
    {"stop", stopService, "openService(1, BrimlockSvc, 0x20)"},
};

TEST(ServiceCommandCasesTest, EveryCommandWithoutAManagerWritesOnlyTheConnectMessage) {
    const CommandCase all[] = {{"install", installService, ""},
                               kOpeningCommands[0],
                               kOpeningCommands[1],
                               kOpeningCommands[2]};
    for (const CommandCase& c : all) {
        SCOPED_TRACE(c.name);
        FakeServiceManager local;
        local.failures["openServiceManager"] = 5;
        EXPECT_EQ(stderrOf(c.command), "ERROR: cannot connect to Service Manager, GetLastError()= 5\n");
        EXPECT_EQ(local.calls, Strings{"openServiceManager(0xf003f)"});
    }
}

TEST(ServiceCommandCasesTest, CommandsOnAMissingServiceWriteOnlyTheOpenMessage) {
    for (const CommandCase& c : kOpeningCommands) {
        SCOPED_TRACE(c.name);
        FakeServiceManager local;
        local.failures["openService"] = 1060;
        EXPECT_EQ(stderrOf(c.command), "ERROR: cannot open service [BrimlockSvc], GetLastError()= 1060\n");
        EXPECT_EQ(local.calls, (Strings{"openServiceManager(0xf003f)", c.openCall, "closeServiceHandle(1)"}));
    }
}

TEST_F(ServiceCommandsTest, UninstallDeletesEvenWhenTheStopIsRefused) {
    fake.failures["controlService"] = 1062;
    EXPECT_EQ(stderrOf(uninstallService), "service [BrimlockSvc] uninstalled successfully\n");
    EXPECT_EQ(fake.calls, (Strings{
                              "openServiceManager(0xf003f)",
                              "openService(1, BrimlockSvc, 0xf01ff)",
                              "controlService(2, 1)",
                              "deleteService(2)",
                              "closeServiceHandle(2)",
                              "closeServiceHandle(1)",
                          }));
}

TEST_F(ServiceCommandsTest, UninstallReportsARefusedDeletion) {
    fake.failures["deleteService"] = 1072;
    EXPECT_EQ(stderrOf(uninstallService), "ERROR: cannot remove service [BrimlockSvc], GetLastError()= 1072\n");
    EXPECT_EQ(fake.calls.back(), "closeServiceHandle(1)");
}

TEST(ServiceCommandCasesTest, StartAndStopReportTheManagersAnswer) {
    struct Case {
        void (*command)();
        const char* operation;
        int error;  // 0: accepted
        const char* call;
        const char* line;
    };
    const Case cases[] = {
        {startService, "startService", 0, "startService(2)", "service [BrimlockSvc] started successfully\n"},
        {startService, "startService", 1056, "startService(2)",
         "ERROR: cannot start service [BrimlockSvc], GetLastError()= 1056\n"},
        {stopService, "controlService", 0, "controlService(2, 1)", "service [BrimlockSvc] stopped successfully\n"},
        {stopService, "controlService", 1062, "controlService(2, 1)",
         "ERROR: cannot stop service [BrimlockSvc], GetLastError()= 1062\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        FakeServiceManager local;
        if (c.error != 0) local.failures[c.operation] = c.error;
        EXPECT_EQ(stderrOf(c.command), c.line);
        ASSERT_EQ(local.calls.size(), 5u);
        EXPECT_EQ(local.calls[2], c.call);
        EXPECT_EQ(local.calls[3], "closeServiceHandle(2)");
        EXPECT_EQ(local.calls[4], "closeServiceHandle(1)");
    }
}

}  // namespace
