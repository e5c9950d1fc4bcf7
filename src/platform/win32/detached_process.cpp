#include "platform/detached_process.h"

#include <windows.h>

#include <cstdio>

namespace platform {
namespace {

uint64_t creationTimeOf(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// One argument in the form CommandLineToArgvW reads back: quoted, with the
// backslashes before a quote doubled.
std::string quotedArgument(const std::string& argument) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

}  // namespace

int startDetached(const std::string& file, const std::vector<std::string>& arguments) {
    std::string commandLine = quotedArgument(file);
    for (const std::string& argument : arguments) commandLine += " " + quotedArgument(argument);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Outside the agent's job, which a service host may give it and which would end
    // the watcher with the agent; no console, and no handles of the agent.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB;
    BOOL started = CreateProcessA(file.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                                  &startup, &process);
    if (!started && GetLastError() == ERROR_ACCESS_DENIED) {
        // A job that allows no breakaway refuses the flag; outside any job the
        // flag is not needed, and inside such a job nothing better is possible.
        started = CreateProcessA(file.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                 flags & ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB), nullptr, nullptr, &startup,
                                 &process);
    }
    if (!started) return static_cast<int>(GetLastError());
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

ProcessRecord currentProcessRecord() {
    ProcessRecord record;
    record.id = GetCurrentProcessId();
    record.startTime = creationTimeOf(GetCurrentProcess());
    record.boot = currentBootId();
    return record;
}

ProcessRecord processRecordOf(uint64_t id) {
    ProcessRecord record;
    if (id == 0 || id > 0xFFFFFFFFu) return record;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return record;
    // An ended process stays to be opened while a handle to it is open.
    DWORD exitCode = 0;
    const bool running = GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    record.startTime = running ? creationTimeOf(process) : 0;
    CloseHandle(process);
    if (record.startTime == 0) return ProcessRecord();
    record.id = id;
    record.boot = currentBootId();
    return record;
}

bool isProcessRunning(const ProcessRecord& record) {
    if (record.id == 0 || record.id > 0xFFFFFFFFu || record.startTime == 0) return false;
    if (!record.boot.empty() && record.boot != currentBootId()) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(record.id));
    if (process == nullptr) return false;
    DWORD exitCode = 0;
    const bool running = creationTimeOf(process) == record.startTime && GetExitCodeProcess(process, &exitCode) &&
                         exitCode == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

int swapExecutable(const std::string& replacement, const std::string& target) {
    // The running executable can be renamed, not replaced. A leftover of an earlier
    // swap may itself still run; it then keeps its name and this one gets another.
    std::string aside = target + ".old";
    if (GetFileAttributesA(aside.c_str()) != INVALID_FILE_ATTRIBUTES && !DeleteFileA(aside.c_str())) {
        char suffix[32];
        (void)snprintf(suffix, sizeof suffix, ".%llu", static_cast<unsigned long long>(GetTickCount64()));
        aside += suffix;
    }
    if (GetFileAttributesA(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
        !MoveFileExA(target.c_str(), aside.c_str(), 0)) {
        return static_cast<int>(GetLastError());
    }
    if (!MoveFileExA(replacement.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const int error = static_cast<int>(GetLastError());
        // The old one goes back, so the name is never left empty.
        MoveFileExA(aside.c_str(), target.c_str(), 0);
        return error;
    }
    return 0;
}

}  // namespace platform
