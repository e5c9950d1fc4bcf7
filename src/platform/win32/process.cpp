#include "platform/process.h"

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/install_step_stop.h"

namespace platform {
namespace {

// How long a killed program is given to be gone before the handles are closed.
constexpr DWORD kTerminateWaitMs = 5000;

bool isBatchFile(const std::string& file) {
    if (file.size() < 4) return false;
    std::string extension = file.substr(file.size() - 4);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".bat" || extension == ".cmd";
}

// The program to create and its command line. A batch file runs through the
// system's cmd, as the shell's own verb for it does (/s: cmd drops exactly the outer
// pair of quotes); any other file is the program itself, found by CreateProcess's
// search (a bare "cmd" in the system directory, ".exe" added to a name without
// extension). An empty application means that search. False with the error code
// when the file cannot be named on a command line or a batch file is missing (cmd
// would start and only then fail). cmd expands %name% and !name! inside quotes, so
// a batch path holding '%' or '!' could run another script than the one checked.
bool commandFor(const std::string& file, const std::string& parameters, std::string& application,
                std::vector<char>& commandLine, DWORD& error) {
    if (file.empty() || file.find('"') != std::string::npos ||
        (isBatchFile(file) && file.find_first_of("%!") != std::string::npos)) {
        error = ERROR_INVALID_NAME;
        return false;
    }
    std::string line = "\"" + file + "\"";
    if (!parameters.empty()) line += " " + parameters;
    if (isBatchFile(file)) {
        if (GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
            error = GetLastError();
            return false;
        }
        char directory[MAX_PATH];
        const UINT length = GetSystemDirectoryA(directory, sizeof directory);
        if (length == 0 || length >= sizeof directory) {
            error = length == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW;
            return false;
        }
        application = std::string(directory, length) + "\\cmd.exe";
        line = "cmd.exe /s /c \"" + line + "\"";
    }
    commandLine.assign(line.begin(), line.end());
    commandLine.push_back('\0');
    return true;
}

// The null device as the program's standard input, output and error, inherited by
// it alone (PROC_THREAD_ATTRIBUTE_HANDLE_LIST): a program that reads its input gets
// its end at once instead of waiting on a console nobody types into, and no other
// inheritable handle of the agent (its sockets) reaches the program.
class NullStandardHandles {
public:
    NullStandardHandles() {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        device_ = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              OPEN_EXISTING, 0, nullptr);
        if (device_ == INVALID_HANDLE_VALUE) return;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &device_, sizeof device_, nullptr,
                                       nullptr)) {
            DeleteProcThreadAttributeList(list);
            return;
        }
        list_ = list;
    }
    ~NullStandardHandles() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
        if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
    }
    NullStandardHandles(const NullStandardHandles&) = delete;
    NullStandardHandles& operator=(const NullStandardHandles&) = delete;

    // Without the device or the list the program keeps the console's handles and
    // inherits nothing.
    bool ready() const { return list_ != nullptr; }
    void fill(STARTUPINFOEXA& startup) const {
        startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = device_;
        startup.StartupInfo.hStdOutput = device_;
        startup.StartupInfo.hStdError = device_;
        startup.lpAttributeList = list_;
    }

private:
    HANDLE device_ = INVALID_HANDLE_VALUE;
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A job holds the program and everything it starts, so that a program killed at its
// bound takes its children with it. A plain run's job does not kill on close: a
// probe script that starts the module in the background must leave it running. An
// install step's job kills on close while the step runs, so that the agent's death
// ends the step too; once the step has ended by itself that limit is lifted again
// before the handle is closed.
HANDLE createJob(bool killOnClose) {
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job != nullptr && killOnClose) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return job;
}

void keepJobProcessesOnClose(HANDLE job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

// Starts the program hidden, without a console window of its own, and with its
// first instruction inside the job: created suspended, assigned, then resumed, so
// nothing it starts can be outside. Where the program cannot join (a job the agent
// runs in that allows no nesting, before Windows 8) the job is closed and set to
// null, and a kill then reaches the program only. False with the error code when
// nothing runs.
bool startInJob(const std::string& file, const std::string& parameters, HANDLE& job, PROCESS_INFORMATION& started,
                DWORD& error) {
    std::string application;
    std::vector<char> commandLine;
    if (!commandFor(file, parameters, application, commandLine, error)) return false;
    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    const NullStandardHandles standardHandles;
    DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW;
    if (standardHandles.ready()) {
        standardHandles.fill(startup);
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    if (!CreateProcessA(application.empty() ? nullptr : application.c_str(), commandLine.data(), nullptr, nullptr,
                        standardHandles.ready(), flags, nullptr, nullptr, &startup.StartupInfo, &started)) {
        error = GetLastError();
        return false;
    }
    if (job != nullptr && !AssignProcessToJobObject(job, started.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    const bool resumed = ResumeThread(started.hThread) != static_cast<DWORD>(-1);
    if (!resumed) {
        error = GetLastError();
        TerminateProcess(started.hProcess, ERROR_PROCESS_ABORTED);
    }
    CloseHandle(started.hThread);
    if (resumed) return true;
    CloseHandle(started.hProcess);
    return false;
}

// Ends the program with everything of it in the job.
void endRun(HANDLE process, HANDLE job, UINT exitCode) {
    if (job == nullptr || !TerminateJobObject(job, exitCode)) TerminateProcess(process, exitCode);
    WaitForSingleObject(process, kTerminateWaitMs);
}

// Set by the stop of the agent and never reset: it wakes the wait of the install
// step under way, whose own thread then ends the step's program, joined to its job
// or not.
HANDLE stopEvent() {
    static const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // closed by the system at exit
    return event;
}

enum class Wait { Ended, TimedOut, Stopped, Failed };

// Waits for the program's end, at most timeoutSeconds (0: no bound), and for the
// stop event when one is given. WaitForMultipleObjects takes 32-bit milliseconds,
// one value short of INFINITE at most; a longer bound is waited for in pieces.
Wait waitForEnd(HANDLE process, HANDLE stop, uint32_t timeoutSeconds) {
    const HANDLE handles[2] = {process, stop};
    const DWORD count = stop != nullptr ? 2 : 1;
    uint64_t left = uint64_t{timeoutSeconds} * 1000;
    for (;;) {
        DWORD step = INFINITE;
        if (timeoutSeconds != 0) step = left < INFINITE ? static_cast<DWORD>(left) : INFINITE - 1;
        const DWORD result = WaitForMultipleObjects(count, handles, FALSE, step);
        if (result == WAIT_OBJECT_0) return Wait::Ended;
        if (result == WAIT_OBJECT_0 + 1) return Wait::Stopped;
        if (result != WAIT_TIMEOUT) return Wait::Failed;
        left -= step;
        if (left == 0) return Wait::TimedOut;
    }
}

uint64_t creationTimeOf(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

bool batchFilesRunInCmd() { return true; }

ProgramRun runHidden(const std::string& file, const std::string& parameters, uint32_t timeoutSeconds,
                     const RunOptions& options) {
    ProgramRun run;
    const bool installStep = options.installStep;
    if (installStep && !installstep::begin()) return installstep::stoppedRun();
    // A run without a bound that is no install step is never killed: it needs no job.
    HANDLE job = installStep || timeoutSeconds != 0 ? createJob(installStep) : nullptr;
    PROCESS_INFORMATION started{};
    DWORD error = 0;
    if (!startInJob(file, parameters, job, started, error)) {
        if (job != nullptr) CloseHandle(job);
        run.outcome = ProgramRun::StartFailed;
        run.errorCode = static_cast<int>(error);
        if (installStep) installstep::startFailed();
        return run;
    }
    HANDLE process = started.hProcess;
    if (options.started) {
        options.started(ProcessRecord{started.dwProcessId, creationTimeOf(process), 0, currentBootId()});
    }

    if (options.beforeBoundStarts) options.beforeBoundStarts();

    switch (waitForEnd(process, installStep ? stopEvent() : nullptr, timeoutSeconds)) {
        case Wait::Ended: {
            DWORD exitCode = 0;
            if (GetExitCodeProcess(process, &exitCode)) {
                run.outcome = ProgramRun::Exited;
                run.exitCode = exitCode;
            } else {
                run.outcome = ProgramRun::ExitCodeFailed;
                run.errorCode = static_cast<int>(GetLastError());
            }
            break;
        }
        case Wait::TimedOut:
            endRun(process, job, ERROR_TIMEOUT);
            run.outcome = ProgramRun::TimedOut;
            run.errorCode = kTimeoutErrorCode;
            break;
        case Wait::Stopped:
            endRun(process, job, ERROR_PROCESS_ABORTED);
            break;
        case Wait::Failed:
            run.outcome = ProgramRun::WaitFailed;
            run.errorCode = static_cast<int>(GetLastError());
            break;
    }
    if (installStep) run = installstep::end(run);
    if (job != nullptr) {
        // What a step that ended by itself left running (a module its probe
        // started) stays; a stopped step's job goes with everything in it.
        if (run.outcome != ProgramRun::Stopped) keepJobProcessesOnClose(job);
        CloseHandle(job);
    }
    CloseHandle(process);
    return run;
}

namespace native {

void endRunningInstallStep() {
    if (HANDLE event = stopEvent()) SetEvent(event);
}

}  // namespace native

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
    void* address = ntdll == nullptr ? nullptr
                                     : reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation"));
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
