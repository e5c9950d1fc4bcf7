#pragma once
// Starting a program hidden and waiting for its end, with an optional bound on the
// wait. Windows: CreateProcessA (SW_HIDE, no console window, a batch file through
// cmd), WaitForSingleObject and GetExitCodeProcess, the program in a job object from
// its first instruction, so with everything it starts. POSIX: the program in a
// process group of its own, and a child subreaper, so that what its children leave
// behind stays in its tree while it runs.

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

struct ProgramRun {
    enum Outcome {
        Exited,          // the program ended; exitCode holds its code
        StartFailed,     // nothing was started; errorCode says why
        WaitFailed,      // the wait for the end failed; errorCode says why
        ExitCodeFailed,  // the program ended but its code could not be read (Windows only)
        TimedOut,        // still running at the bound: killed with the processes it started
        Stopped,         // an install step's program ended (or never started) because the agent is stopping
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

// Who a started program is, so that a later agent can tell it from a process that
// got the same id afterwards: its process id, its start time as the system counts
// it (clock ticks since boot on POSIX, the creation FILETIME on Windows), the
// session it runs in (POSIX; 0 on Windows) and the boot it was started in
// (currentBootId()).
struct ProcessRecord {
    uint64_t id = 0;
    uint64_t startTime = 0;
    uint64_t session = 0;
    std::string boot;
};

// The id of the system's current boot, one word of letters, digits and '-': POSIX
// the kernel's /proc/sys/kernel/random/boot_id, Windows the boot time (a FILETIME in
// decimal). Empty when it cannot be read.
std::string currentBootId();

struct RunOptions {
    // The program is a step of an install. A stop of the agent (endInstallStepForStop)
    // ends it with everything it started; on Windows so does the agent's own death
    // (its job is killed when the agent's handle to it closes), except for what
    // outlives a run that ended by itself.
    bool installStep = false;
    // Called on the calling thread with the program's record once it is started.
    // POSIX: before the program runs (the child waits to exec until this returns,
    // and ends without running it when the agent dies first), so a record it writes
    // is in place before the program can act. Windows: right after the start; the
    // agent's job ends the program with the agent anyway.
    std::function<void(const ProcessRecord&)> started;
    // Called on the calling thread once the program runs (after `started`), before
    // the bound starts to count: the bound is measured from its return. A test
    // waits here for a sign from the program, so that its bound cannot end the
    // program before it has got that far.
    std::function<void()> beforeBoundStarts;
};

// Runs `file` with the agent's working directory and standard input from the null
// device (on Windows standard output and error too), waits for its end and returns
// how it went. `parameters` is split at blanks into arguments (double quotes keep
// blanks inside one argument); empty gives none.
// A timeoutSeconds of 0 waits for ever.
// POSIX: a file ending in ".bat" or ".cmd" (any case) runs through /bin/sh; any
// other file is executed directly, without a search of PATH (a name without a
// directory is taken from the working directory, as the existence test before a
// run looks there). Inherited descriptors other than the standard ones are closed.
// Windows: a ".bat" or ".cmd" file runs through the system directory's cmd and must
// exist; any other file is found by CreateProcess's search; no other handle is
// inherited. A file name with a double quote is refused (ERROR_INVALID_NAME), and
// so is a batch file's name with '%' or '!', which cmd would expand.
// Once the agent is stopping, an install step's run ends as Stopped, however the
// program ended, and none is started any more.
ProgramRun runHidden(const std::string& file, const std::string& parameters, uint32_t timeoutSeconds,
                     const RunOptions& options = RunOptions());

// Whether runHidden gives a ".bat" or ".cmd" file to cmd (Windows), so that a
// script the agent writes for it is a batch file; false where /bin/sh reads it.
bool batchFilesRunInCmd();

// The stop of the agent, from another thread than the one running install steps
// (the service control handler's): from now on no install step starts, the one
// running is ended with everything it started, and the call waits up to waitMs for
// the running thread to acknowledge (acknowledgeStop) that it is done with it.
// True when an install step was under way.
bool endInstallStepForStop(uint32_t waitMs);

// Called by the thread whose install step ended as Stopped, once it has said so:
// lets endInstallStepForStop return, and blocks for good, as the process is ending.
[[noreturn]] void acknowledgeStop();

// Ends a program recorded by an earlier run of the agent, with everything it
// started, when it provably still runs: same boot, same id and same start time.
// POSIX: once it has ended, what it left in its process group is ended when that
// group still lives in the recorded session and its members started after it. Never
// signals process or group 1 (Windows: the system's processes 0 and 4), nor
// anything for a record of another boot. True when it or what it left still ran.
bool endRecordedProgram(const ProcessRecord& record);

}  // namespace platform
