// A service created and configured through the platform layer, read back with
// advapi32's own queries: what the service manager stored is what the agent asked for.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "../platform_test.h"
#include "platform/service_manager.h"

using namespace platform;

namespace {

class ServiceConfigReference : public testing::Test {
protected:
    void SetUp() override {
        manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager, nullptr) << GetLastError();
    }

    void TearDown() override {
        if (SC_HANDLE service = OpenServiceA(manager, name.c_str(), DELETE)) {
            DeleteService(service);
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
    }

    // Reads one configuration record of the service into buffer.
    template <typename Record>
    Record* query(SC_HANDLE service, DWORD level, std::vector<char>& buffer) {
        DWORD needed = 0;
        buffer.assign(8192, '\0');
        auto* data = reinterpret_cast<BYTE*>(buffer.data());
        bool done = level == 0 ? QueryServiceConfigA(service, reinterpret_cast<QUERY_SERVICE_CONFIGA*>(data),
                                                     static_cast<DWORD>(buffer.size()), &needed)
                               : QueryServiceConfig2A(service, level, data, static_cast<DWORD>(buffer.size()), &needed);
        return done ? reinterpret_cast<Record*>(data) : nullptr;
    }

    const std::string name = "BrimlockConfigTest" + std::to_string(std::random_device{}() % 1000000);
    SC_HANDLE manager = nullptr;
};

TEST_F(ServiceConfigReference, StoredAsCreatedWithRecoveryAndDescription) {
    ServiceManager& sm = serviceManager();
    ScHandle ours = sm.openServiceManager(kScManagerAllAccess);
    ASSERT_TRUE(ours) << sm.lastError();
    const std::string binaryPath = "\"" + helperProgram() + "\"";
    ServiceConfig wanted{
        name,      name + " display", kGenericRead, kServiceWin32OwnProcess, kServiceAutoStart, kServiceErrorNormal,
        binaryPath};
    ScHandle created = sm.createService(ours, wanted);
    EXPECT_TRUE(created) << sm.lastError();
    sm.closeServiceHandle(created);
    ScHandle service = sm.openService(ours, name, kServiceAllAccess);
    EXPECT_TRUE(service) << sm.lastError();
    ServiceFailureActions recovery{86400, std::vector<ServiceAction>(3, ServiceAction{kScActionRestart, 60000})};
    EXPECT_TRUE(sm.changeServiceConfig2(service, recovery)) << sm.lastError();
    EXPECT_TRUE(sm.changeServiceConfig2(service, ServiceDescription{"Provides Brimlock Service"})) << sm.lastError();
    sm.closeServiceHandle(service);
    sm.closeServiceHandle(ours);

    SC_HANDLE stored = OpenServiceA(manager, name.c_str(), SERVICE_QUERY_CONFIG);
    ASSERT_NE(stored, nullptr) << GetLastError();
    std::vector<char> buffer;
    bool failureActionsUnknown = false;
    if (auto* config = query<QUERY_SERVICE_CONFIGA>(stored, 0, buffer)) {
        EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
        EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
        EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
        EXPECT_EQ(std::string(config->lpBinaryPathName), binaryPath);
        EXPECT_EQ(std::string(config->lpDisplayName), name + " display");
        EXPECT_STREQ(config->lpServiceStartName, "LocalSystem");
    } else {
        ADD_FAILURE() << "QueryServiceConfigA: " << GetLastError();
    }
    if (auto* actions = query<SERVICE_FAILURE_ACTIONSA>(stored, SERVICE_CONFIG_FAILURE_ACTIONS, buffer)) {
        EXPECT_EQ(actions->dwResetPeriod, 86400u);
        ASSERT_EQ(actions->cActions, 3u);
        for (DWORD i = 0; i < actions->cActions; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(actions->lpsaActions[i].Type, SC_ACTION_RESTART);
            EXPECT_EQ(actions->lpsaActions[i].Delay, 60000u);
        }
    } else if (GetLastError() == ERROR_INVALID_LEVEL) {
        // Wine accepts failure actions without keeping them, and cannot report them.
        failureActionsUnknown = true;
    } else {
        ADD_FAILURE() << "QueryServiceConfig2A failure actions: " << GetLastError();
    }
    if (auto* description = query<SERVICE_DESCRIPTIONA>(stored, SERVICE_CONFIG_DESCRIPTION, buffer)) {
        EXPECT_STREQ(description->lpDescription, "Provides Brimlock Service");
    } else {
        ADD_FAILURE() << "QueryServiceConfig2A description: " << GetLastError();
    }
    CloseServiceHandle(stored);
    if (failureActionsUnknown) {
        GTEST_SKIP() << "needs real Windows (this service manager accepts failure actions without keeping them)";
    }
}

}  // namespace
