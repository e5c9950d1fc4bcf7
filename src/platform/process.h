#pragma once
// Starting a program hidden and waiting for its end, with an optional bound on the
// wait. Windows: ShellExecuteExA (default verb, SW_HIDE), WaitForSingleObject and
// GetExitCodeProcess, the program and its children in a job object. POSIX: the
// program in a process group of its own.

#include <cstdint>
#include <string>

namespace platform {

struct ProgramRun {
    enum Outcome {
        Exited,          // the program ended; exitCode holds its code
        StartFailed,     // nothing was started; errorCode says why
        WaitFailed,      // the wait for the end failed; errorCode says why
        ExitCodeFailed,  // the program ended but its code could not be read (Windows only)
        TimedOut,        // still running at the bound: killed with the processes it started
    };
    Outcome outcome = StartFailed;
    // The process's exit code as the platform reports it, unsigned 32-bit. On POSIX
    // a program ended by a signal has 128 plus the signal number.
    uint32_t exitCode = 0;
    // The platform's error code (GetLastError, errno) for StartFailed, WaitFailed and
    // ExitCodeFailed; kTimeoutErrorCode for TimedOut.
    int errorCode = 0;
};

// ERROR_TIMEOUT, the code a run that hit its bound reports on every platform.
inline constexpr int kTimeoutErrorCode = 1460;

// Runs `file` with the agent's working directory and standard input from the null
// device, waits for its end and returns how it went. `parameters` is split at blanks
// into arguments (double quotes keep blanks inside one argument); empty gives none.
// A timeoutSeconds of 0 waits for ever.
// POSIX: a file ending in ".bat" or ".cmd" (any case) runs through /bin/sh; any
// other file is executed directly, without a search of PATH (a name without a
// directory is taken from the working directory, as the existence test before a
// run looks there). Inherited descriptors other than the standard ones are closed.
ProgramRun runHidden(const std::string& file, const std::string& parameters, uint32_t timeoutSeconds);

}  // namespace platform
