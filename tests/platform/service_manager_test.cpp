// The service control manager, for real: create, configure, open, start, stop and
// delete a test service whose program is this test executable.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "platform/process.h"
#include "platform/service_manager.h"
#include "platform_test.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

class ServiceManagerTest : public testing::Test {
protected:
    void SetUp() override {
        if (!kWindowsBackend) GTEST_SKIP() << "the POSIX backend drives systemd, which does not run here";
        manager = sm.openServiceManager(kScManagerAllAccess);
        ASSERT_TRUE(manager) << "OpenSCManagerA failed: " << sm.lastError();
        name = "BrimlockPlatformTest" + std::to_string(std::random_device{}() % 1000000);
    }

    void TearDown() override {
        if (!manager) return;
        // Whatever the test left: stop and delete the service, close the handles.
        ScHandle service = sm.openService(manager, name, kServiceAllAccess);
        if (service) {
            ServiceStatus ignored;
            sm.controlService(service, kServiceControlStop, ignored);
            sm.deleteService(service);
            sm.closeServiceHandle(service);
        }
        sm.closeServiceHandle(manager);
    }

    ScHandle create(const std::string& binaryPath) {
        ServiceConfig config;
        config.serviceName = name;
        config.displayName = name + " display";
        config.desiredAccess = kGenericRead;
        config.serviceType = kServiceWin32OwnProcess;
        config.startType = kServiceDemandStart;
        config.errorControl = kServiceErrorNormal;
        config.binaryPath = binaryPath;
        return sm.createService(manager, config);
    }

    // Asks for the service's status until it is in the state, at most 10 s.
    bool waitForState(ScHandle service, uint32_t state) {
        for (int i = 0; i < 200; ++i) {
            ServiceStatus status;
            if (sm.controlService(service, kServiceControlInterrogate, status) && status.currentState == state) {
                return true;
            }
            if (state == kServiceStopped && sm.lastError() == kErrorServiceNotActive) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    ServiceManager& sm = serviceManager();
    ScHandle manager;
    std::string name;
};

TEST_F(ServiceManagerTest, CreateTwiceOpenConfigureDelete) {
    ScHandle created = create("\"" + helperProgram() + "\" helper exit 0");
    ASSERT_TRUE(created) << sm.lastError();
    sm.closeServiceHandle(created);

    EXPECT_FALSE(create("\"" + helperProgram() + "\""));
    EXPECT_EQ(sm.lastError(), kErrorServiceExists);

    EXPECT_FALSE(sm.openService(manager, name + "Missing", kServiceAllAccess));
    EXPECT_EQ(sm.lastError(), kErrorServiceDoesNotExist);

    ScHandle service = sm.openService(manager, name, kServiceAllAccess);
    ASSERT_TRUE(service) << sm.lastError();
    ServiceFailureActions recovery;
    recovery.resetPeriod = 86400;
    recovery.actions.assign(3, ServiceAction{kScActionRestart, 60000});
    EXPECT_TRUE(sm.changeServiceConfig2(service, recovery)) << sm.lastError();
    EXPECT_TRUE(sm.changeServiceConfig2(service, ServiceDescription{"Provides the platform test"})) << sm.lastError();

    ServiceStatus status;
    EXPECT_FALSE(sm.controlService(service, kServiceControlStop, status)) << "a stopped service";
    EXPECT_EQ(sm.lastError(), kErrorServiceNotActive);

    EXPECT_TRUE(sm.deleteService(service)) << sm.lastError();
    sm.closeServiceHandle(service);
    EXPECT_FALSE(sm.openService(manager, name, kServiceAllAccess));
    EXPECT_EQ(sm.lastError(), kErrorServiceDoesNotExist);
    sm.closeServiceHandle(ScHandle{});  // a null handle is ignored
}

TEST_F(ServiceManagerTest, StartStopStatusReportsAndTheDispatcherOutsideTheManager) {
    TempDir dir;
    const fs::path report = dir.path() / "report.txt";
    ScHandle created = create("\"" + helperProgram() + "\" helper service " + name + " \"" + report.string() + "\"");
    ASSERT_TRUE(created) << sm.lastError();
    sm.closeServiceHandle(created);
    ScHandle service = sm.openService(manager, name, kServiceAllAccess);
    ASSERT_TRUE(service) << sm.lastError();

    ASSERT_TRUE(sm.startService(service)) << sm.lastError();
    ASSERT_TRUE(waitForState(service, kServiceRunning)) << readFile(report);
    EXPECT_FALSE(sm.startService(service)) << "already running";
    EXPECT_EQ(sm.lastError(), kErrorServiceAlreadyRunning);

    ServiceStatus status;
    ASSERT_TRUE(sm.controlService(service, kServiceControlStop, status)) << sm.lastError();
    EXPECT_EQ(status.serviceType, kServiceWin32OwnProcess);
    ASSERT_TRUE(waitForState(service, kServiceStopped)) << readFile(report);
    sm.closeServiceHandle(service);

    // The service process writes its last line as it leaves the dispatcher, which
    // waits for the handler to return.
    std::string lines;
    for (int i = 0; i < 100 && lines.find("dispatcher") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lines = readFile(report);
    }
    EXPECT_EQ(lines,
              "registered\n"
              "status 2 2000 ok\n"
              "status 4 0 ok\n"
              "control 1\n"
              "status 3 4000 ok\n"
              "status 1 0 ok\n"
              "handler returned\n"
              "dispatcher returned\n");

    // Outside the manager, with the service stopped: the backend answers without
    // connecting, which under Wine would reach the pipe of the service started last.
    ProgramRun outside = runHidden(helperProgram(), "helper dispatcher " + name, 60);
    ASSERT_EQ(outside.outcome, ProgramRun::Exited);
    EXPECT_EQ(outside.exitCode, static_cast<uint32_t>(kErrorFailedServiceControllerConnect));
}

}  // namespace
