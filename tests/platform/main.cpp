#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "check_report.h"
#include "platform/service_manager.h"
#include "platform_test.h"

namespace {

// RPC_S_SERVER_UNAVAILABLE: no service manager answers yet.
constexpr int kNoServiceManagerYet = 1722;

// Under Wine a session's service manager starts with its first program, which this
// test program can be; the service tests need it, so the program waits until it
// answers, at most 30 s.
void waitForServiceManager() {
    if (!kWindowsBackend) return;
    platform::ServiceManager& manager = platform::serviceManager();
    for (int attempt = 0; attempt < 300; ++attempt) {
        const platform::ScHandle handle = manager.openServiceManager(platform::kGenericRead);
        if (handle) {
            manager.closeServiceHandle(handle);
            return;
        }
        if (manager.lastError() != kNoServiceManagerYet) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "helper") == 0) return runHelper(argc - 2, argv + 2);
    testing::InitGoogleTest(&argc, argv);
    // The check kit's options (run-checks.cmd): --report FILE [--report-label TEXT].
    std::string report;
    std::string label;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--report") == 0) report = argv[i + 1];
        if (std::strcmp(argv[i], "--report-label") == 0) label = argv[i + 1];
    }
    if (!report.empty()) testing::UnitTest::GetInstance()->listeners().Append(newCheckReport(report, label));
    waitForServiceManager();
    return RUN_ALL_TESTS();
}
