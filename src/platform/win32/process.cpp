#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>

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
// bound takes its children with it. The job does not kill on close: a probe script
// that starts the module in the background must leave it running.
HANDLE joinJob(HANDLE process) {
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    // Fails where the agent already runs in a job that allows no nesting (before
    // Windows 8); the kill then reaches the program only.
    if (!AssignProcessToJobObject(job, process)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

}  // namespace

ProgramRun runHidden(const std::string& file, const std::string& parameters, uint32_t timeoutSeconds) {
    ProgramRun run;
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof(info);
    // No message box on failure: nobody would see it in a service, and it would hold
    // the call until dismissed.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExA(&info)) {
        run.outcome = ProgramRun::StartFailed;
        run.errorCode = static_cast<int>(GetLastError());
        return run;
    }
    // No process handle comes back when the shell handed the file to a running
    // program; there is then nothing to wait for, and the wait fails as it would.
    HANDLE process = info.hProcess;
    if (process == nullptr) {
        run.outcome = ProgramRun::WaitFailed;
        run.errorCode = ERROR_INVALID_HANDLE;
        return run;
    }
    HANDLE job = timeoutSeconds != 0 ? joinJob(process) : nullptr;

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
    if (job != nullptr) CloseHandle(job);
    CloseHandle(process);
    return run;
}

}  // namespace platform
