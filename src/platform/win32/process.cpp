#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace platform {
namespace {

// How long a killed program is given to be gone before the handles are closed.
constexpr DWORD kTerminateWaitMs = 5000;

// WaitForSingleObject takes 32-bit milliseconds, one value short of INFINITE at most;
// a longer bound is waited for in pieces.
DWORD waitForEnd(HANDLE process, uint32_t timeoutSeconds) {
    if (timeoutSeconds == 0) return WaitForSingleObject(process, INFINITE);
    uint64_t left = uint64_t{timeoutSeconds} * 1000;
    for (;;) {
        const DWORD step = left < INFINITE ? static_cast<DWORD>(left) : INFINITE - 1;
        const DWORD result = WaitForSingleObject(process, step);
        left -= step;
        if (result != WAIT_TIMEOUT || left == 0) return result;
    }
}

// A job holds the program and everything it starts, so that a program killed at its
// bound takes its children with it. A plain run's job does not kill on close: a
// probe script that starts the module in the background must leave it running. An
// install step's job is named, so that a stop from another thread can open it
// without sharing a handle, and kills on close while the step runs, so that the
// agent's death ends the step too; once the step has ended by itself that limit is
// lifted again before the handle is closed.
HANDLE joinJob(HANDLE process, const char* name, bool killOnClose) {
    HANDLE job = CreateJobObjectA(nullptr, name);
    if (job == nullptr) return nullptr;
    if (killOnClose) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    // Fails where the agent already runs in a job that allows no nesting (before
    // Windows 8); the kill then reaches the program only.
    if (!AssignProcessToJobObject(job, process)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

void keepJobProcessesOnClose(HANDLE job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

// The install step under way: the number in its job's name (0: none), and the
// stop's flags. A number is never used twice in one process.
std::atomic<unsigned long> installStepJob{0};
std::atomic<unsigned long> nextJobNumber{1};
std::atomic<bool> stopping{false};
std::atomic<bool> installStepRunning{false};
std::atomic<bool> stopAcknowledged{false};

void jobName(unsigned long number, char (&name)[64]) {
    snprintf(name, sizeof name, "Local\\BrimlockInstallStep.%lu.%lu", static_cast<unsigned long>(GetCurrentProcessId()),
             number);
}

uint64_t creationTimeOf(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

ProgramRun runHidden(const std::string& file, const std::string& parameters, uint32_t timeoutSeconds,
                     const RunOptions& options) {
    ProgramRun run;
    const bool installStep = options.installStep;
    if (installStep) {
        // Announced before the test of stopping, which the stop sets before it looks
        // for a running step: one of the two always sees the other.
        installStepRunning = true;
        if (stopping.load()) {
            run.outcome = ProgramRun::Stopped;
            return run;
        }
    }
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof(info);
    // No message box on failure: nobody would see it in a service, and it would hold
    // the call until dismissed.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExA(&info)) {
        installStepRunning = false;
        run.outcome = ProgramRun::StartFailed;
        run.errorCode = static_cast<int>(GetLastError());
        return run;
    }
    // No process handle comes back when the shell handed the file to a running
    // program; there is then nothing to wait for, and the wait fails as it would.
    HANDLE process = info.hProcess;
    if (process == nullptr) {
        installStepRunning = false;
        run.outcome = ProgramRun::WaitFailed;
        run.errorCode = ERROR_INVALID_HANDLE;
        return run;
    }
    HANDLE job = nullptr;
    unsigned long jobNumber = 0;
    if (installStep) {
        jobNumber = nextJobNumber.fetch_add(1);
        char name[64];
        jobName(jobNumber, name);
        job = joinJob(process, name, true);
        installStepJob = jobNumber;
        // A stop that came before the job was published ends it here.
        if (stopping.load()) {
            if (job == nullptr || !TerminateJobObject(job, ERROR_PROCESS_ABORTED)) {
                TerminateProcess(process, ERROR_PROCESS_ABORTED);
            }
        }
    } else if (timeoutSeconds != 0) {
        job = joinJob(process, nullptr, false);
    }
    if (options.started) {
        options.started(
            ProcessRecord{static_cast<uint64_t>(GetProcessId(process)), creationTimeOf(process), 0, currentBootId()});
    }

    const DWORD waited = waitForEnd(process, timeoutSeconds);
    if (waited == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        if (GetExitCodeProcess(process, &exitCode)) {
            run.outcome = ProgramRun::Exited;
            run.exitCode = exitCode;
        } else {
            run.outcome = ProgramRun::ExitCodeFailed;
            run.errorCode = static_cast<int>(GetLastError());
        }
    } else if (waited == WAIT_TIMEOUT) {
        if (job == nullptr || !TerminateJobObject(job, ERROR_TIMEOUT)) {
            TerminateProcess(process, ERROR_TIMEOUT);
        }
        WaitForSingleObject(process, kTerminateWaitMs);
        run.outcome = ProgramRun::TimedOut;
        run.errorCode = kTimeoutErrorCode;
    } else {
        run.outcome = ProgramRun::WaitFailed;
        run.errorCode = static_cast<int>(GetLastError());
    }
    if (installStep) installStepJob = 0;
    const bool stopped = installStep && stopping.load();
    if (job != nullptr) {
        // What a step that ended by itself left running (a module its probe
        // started) stays; a stopped step's job goes with everything in it.
        if (!stopped) keepJobProcessesOnClose(job);
        CloseHandle(job);
    }
    CloseHandle(process);
    if (stopped) {
        run = ProgramRun();
        run.outcome = ProgramRun::Stopped;
        return run;  // installStepRunning stays: acknowledgeStop follows
    }
    if (installStep) installStepRunning = false;
    return run;
}

bool endInstallStepForStop(uint32_t waitMs) {
    stopping = true;
    if (!installStepRunning.load()) return false;
    const unsigned long number = installStepJob.load();
    if (number != 0) {
        // Opened by name: a job that has already gone cannot be mistaken for another.
        char name[64];
        jobName(number, name);
        HANDLE job = OpenJobObjectA(JOB_OBJECT_TERMINATE, FALSE, name);
        if (job != nullptr) {
            TerminateJobObject(job, ERROR_PROCESS_ABORTED);
            CloseHandle(job);
        }
    }
    const ULONGLONG until = GetTickCount64() + waitMs;
    while (!stopAcknowledged.load() && GetTickCount64() < until) Sleep(5);
    return true;
}

void acknowledgeStop() {
    stopAcknowledged = true;
    for (;;) Sleep(INFINITE);
}

std::string currentBootId() {
    // SystemTimeOfDayInformation: the boot time comes first, exact and the same for
    // every caller until the next boot.
    struct TimeOfDay {
        LARGE_INTEGER bootTime;
        LARGE_INTEGER currentTime;
        LARGE_INTEGER timeZoneBias;
        ULONG timeZoneId;
        ULONG reserved;
        ULONGLONG bootTimeBias;
        ULONGLONG sleepTimeBias;
    };
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    void* address =
        ntdll == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation"));
    const Query query = reinterpret_cast<Query>(address);
    TimeOfDay day{};
    ULONG length = 0;
    if (query == nullptr || query(3, &day, sizeof day, &length) < 0 || day.bootTime.QuadPart <= 0) return std::string();
    return std::to_string(static_cast<unsigned long long>(day.bootTime.QuadPart));
}

bool endRecordedProgram(const ProcessRecord& record) {
    // 0 and 4 are the system's own (Idle, System).
    if (record.id == 0 || record.id == 4 || record.id > 0xFFFFFFFFu) return false;
    const std::string boot = currentBootId();
    if (boot.empty() || record.boot != boot) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                 static_cast<DWORD>(record.id));
    if (process == nullptr) return false;
    bool ended = false;
    DWORD exitCode = 0;
    // The job killed what it held when the agent died; this catches a program that
    // could not join its job.
    if (creationTimeOf(process) == record.startTime && GetExitCodeProcess(process, &exitCode) &&
        exitCode == STILL_ACTIVE) {
        ended = TerminateProcess(process, ERROR_PROCESS_ABORTED) != FALSE;
        WaitForSingleObject(process, kTerminateWaitMs);
    }
    CloseHandle(process);
    return ended;
}

}  // namespace platform
