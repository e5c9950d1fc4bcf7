#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/detached_process.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_lock.h"
#include "platform/service_manager.h"
#include "platform/system_info.h"
#include "platform_test.h"
#include "support/temp_dir.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

std::string agentPath(const fs::path& path) {
    std::string text = path.string();
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

std::string waitForFile(const fs::path& path, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::string text = readFile(path);
        if (!text.empty() || std::chrono::steady_clock::now() > until) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string helperProgram() { return platform::executablePath(); }

std::string helperLine(const std::string& words) { return "\"" + helperProgram() + "\" helper " + words; }

namespace {

// The service child: its main function and handler are plain functions, so the
// little state they share lives here. The handler runs on the dispatcher's thread.
std::mutex reportLock;
std::string reportPath;
std::string serviceName;
platform::ServiceStatusHandle statusHandle;

void report(const std::string& line) {
    std::lock_guard<std::mutex> hold(reportLock);
    std::ofstream out(reportPath, std::ios::app | std::ios::binary);
    out << line << "\n";
}

void reportStatus(uint32_t state, uint32_t waitHint, bool quiet = false) {
    platform::ServiceStatus status;
    status.serviceType = platform::kServiceWin32OwnProcess;
    status.currentState = state;
    status.controlsAccepted = platform::kServiceAcceptStop | platform::kServiceAcceptShutdown;
    status.waitHint = waitHint;
    bool done = platform::serviceManager().setServiceStatus(statusHandle, status);
    if (quiet && done) return;
    report("status " + std::to_string(state) + " " + std::to_string(waitHint) + (done ? " ok" : " failed"));
}

// Interrogations come as often as the test asks for the status, so their
// answers are recorded only when they fail.
void serviceHandler(uint32_t control) {
    if (control == platform::kServiceControlInterrogate) {
        reportStatus(platform::kServiceRunning, 0, true);
        return;
    }
    report("control " + std::to_string(control));
    if (control == platform::kServiceControlStop || control == platform::kServiceControlShutdown) {
        reportStatus(platform::kServiceStopPending, 4000);
        reportStatus(platform::kServiceStopped, 0);
        // Work after the last report: the process must not end before the handler
        // has returned, or the answer to the stop control is lost with it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        report("handler returned");
    } else {
        reportStatus(platform::kServiceRunning, 0);
    }
}

void serviceMain(uint32_t, char**) {
    statusHandle = platform::serviceManager().registerServiceCtrlHandler(serviceName, serviceHandler);
    report(statusHandle ? "registered" : "register failed");
    if (!statusHandle) return;
    reportStatus(platform::kServiceStartPending, 2000);
    reportStatus(platform::kServiceRunning, 0);
}

void doNothing(uint32_t, char**) {}

// Written whole under a temporary name and renamed, so a reader never sees a part.
void writeWhole(const std::string& path, const std::string& text) {
    std::ofstream(path + ".part", std::ios::binary) << text;
    std::error_code ignored;
    fs::rename(path + ".part", path, ignored);
}

// What tells this process's place among the others: POSIX "<session> <group>",
// Windows "job" or "nojob" (whether it runs in any job).
std::string placeOfThisProcess() {
#if defined(_WIN32)
    BOOL inJob = FALSE;
    IsProcessInJob(GetCurrentProcess(), nullptr, &inJob);
    return inJob ? "job" : "nojob";
#else
    return std::to_string(getsid(0)) + " " + std::to_string(getpgrp());
#endif
}

// Windows: puts this process in a job that ends its members when its last handle
// closes (when this process ends) and lets them start programs outside it, as a
// service host's job may. Nothing elsewhere.
bool enterJobThatEndsWithThisProcess() {
#if defined(_WIN32)
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
           AssignProcessToJobObject(job, GetCurrentProcess());
#else
    return true;
#endif
}

// POSIX: what this process got from its starter: "<blocked> <ignored> <open>", the
// blocked and ignored signal sets as /proc shows them (hexadecimal) and whether the
// descriptor is open (1 or 0).
std::string inheritedFromStarter(int descriptor) {
#if defined(_WIN32)
    (void)descriptor;
    return "";
#else
    // Asked first: reading /proc takes the lowest free descriptor.
    const bool open = fcntl(descriptor, F_GETFD) >= 0;
    std::ifstream status("/proc/self/status");
    std::string line, blocked, ignored;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) blocked = line.substr(line.find_first_not_of(" \t", 7));
        if (line.rfind("SigIgn:", 0) == 0) ignored = line.substr(line.find_first_not_of(" \t", 7));
    }
    return blocked + " " + ignored + " " + (open ? "1" : "0");
#endif
}

}  // namespace

int runHelper(int argc, char** argv) {
    if (argc < 1) return 64;
    const std::string command = argv[0];
    if (command == "exit" && argc == 2) {
        return static_cast<int>(std::strtoul(argv[1], nullptr, 10));
    }
    if (command == "sleep" && argc >= 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoul(argv[1], nullptr, 10)));
        if (argc >= 3) std::ofstream(argv[2], std::ios::binary) << "awake\n";
        return 0;
    }
    if (command == "recorded-sleep" && argc == 4) {
        const platform::ProcessRecord self = platform::currentProcessRecord();
        writeWhole(argv[1], std::to_string(self.id) + " " + std::to_string(self.startTime) + " " + self.boot);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoul(argv[2], nullptr, 10)));
        std::ofstream(argv[3], std::ios::binary) << "awake\n";
        return 0;
    }
    if (command == "detached" && argc == 4) {
        // Says where it runs, waits (a minute at most) for the release, then says it
        // ran on.
        writeWhole(argv[1], placeOfThisProcess());
        for (int wait = 0; wait < 6000 && !fs::exists(argv[2]); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        writeWhole(argv[3], "ran on\n");
        return 0;
    }
    if (command == "start-detached" && argc == 4) {
        if (!enterJobThatEndsWithThisProcess()) return 70;
        writeWhole(std::string(argv[1]) + ".starter", placeOfThisProcess());
        return platform::startDetached(helperProgram(), {"helper", "detached", argv[1], argv[2], argv[3]});
    }
    if (command == "stop-install-step" && argc == 4) {
        // An install step runs the recorded sleep; the agent's stop comes from this
        // thread once it runs, then a second step is tried. Reports "<stop found a
        // step> <first step's outcome> <second step's outcome>".
        std::atomic<int> firstOutcome{-1};
        std::thread step([&] {
            platform::RunOptions options;
            options.installStep = true;
            const platform::ProgramRun run =
                platform::runHidden(helperProgram(),
                                    "helper recorded-sleep \"" + std::string(argv[2]) + "\" 60000 \"" + argv[3] + "\"",
                                    0, options);
            firstOutcome = run.outcome;
            platform::acknowledgeStop();
        });
        step.detach();
        if (waitForFile(argv[2]).empty()) return 70;
        const bool found = platform::endInstallStepForStop(30000);
        platform::RunOptions options;
        options.installStep = true;
        const platform::ProgramRun second = platform::runHidden(helperProgram(), "helper exit 0", 60, options);
        writeWhole(argv[1], std::to_string(found) + " " + std::to_string(firstOutcome.load()) + " " +
                                std::to_string(second.outcome));
        // The step's thread waits for good, as in the agent that is ending.
        std::_Exit(0);
    }
    if (command == "inherited" && (argc == 2 || argc == 3)) {
        const std::string found = inheritedFromStarter(std::atoi(argv[1]));
        if (argc == 3) {
            writeWhole(argv[2], found);
        } else {
            std::cout << found << std::flush;
        }
        return 0;
    }
    if (command == "read" && argc == 1) {
        // Reads standard input to its end; waits as long as nothing ends it.
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
        return 0;
    }
    if (command == "args" && argc >= 2) {
        std::ofstream out(argv[1], std::ios::binary);
        for (int i = 2; i < argc; ++i) out << argv[i] << "\n";
        return 0;
    }
    if (command == "remove" && argc == 2) {
        return platform::removeTree(argv[1]);
    }
    if (command == "lock" && argc == 3) {
        uint64_t holder = 0;
        int error = 0;
        const platform::LockOutcome outcome = platform::lockForProcess(argv[1], holder, error);
        std::ofstream(argv[2], std::ios::binary) << static_cast<int>(outcome) << " " << holder << " " << error;
        return static_cast<int>(outcome);
    }
    if (command == "end-recorded" && argc == 5) {
        platform::ProcessRecord record;
        record.id = std::strtoull(argv[1], nullptr, 10);
        record.startTime = std::strtoull(argv[2], nullptr, 10);
        record.session = std::strtoull(argv[3], nullptr, 10);
        record.boot = argv[4];
        return platform::endRecordedProgram(record) ? 1 : 0;
    }
    if (command == "append" && argc == 4) {
        // As the logger writes: each line opened, written and closed on its own.
        const int lines = static_cast<int>(std::strtoul(argv[2], nullptr, 10));
        for (int i = 0; i < lines; ++i) {
            const std::string line = std::string(argv[3]) + " line " + std::to_string(i) +
                                     " of the lines this process appends\n";
            if (!platform::appendToFile(argv[1], line, 0644)) return 70;
            // As the logger's rotation check after each entry.
            if (!platform::fileSizeLow32(argv[1])) return 71;
        }
        return 0;
    }
    if (command == "cwd" && argc == 2) {
        std::ofstream(argv[1], std::ios::binary) << fs::current_path().string();
        return 0;
    }
    if (command == "dispatcher" && argc == 2) {
        platform::ServiceManager& manager = platform::serviceManager();
        return manager.startServiceCtrlDispatcher(argv[1], doNothing) ? 0 : manager.lastError();
    }
    if (command == "service" && argc == 3) {
        serviceName = argv[1];
        reportPath = argv[2];
        bool done = platform::serviceManager().startServiceCtrlDispatcher(serviceName, serviceMain);
        report(done ? "dispatcher returned"
                    : "dispatcher failed " + std::to_string(platform::serviceManager().lastError()));
        return 0;
    }
    return 64;
}
