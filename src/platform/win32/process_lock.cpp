#include "platform/process_lock.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

uint64_t readHolder(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    char text[32] = {};
    DWORD got = 0;
    ReadFile(file, text, sizeof text - 1, &got, nullptr);
    CloseHandle(file);
    return std::strtoull(text, nullptr, 10);
}

}  // namespace

LockOutcome lockForProcess(const std::string& path, uint64_t& holder, int& error) {
    // No write sharing: a second opener for writing fails until this process ends,
    // when the system closes the handle. Never closed here.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        if (error != ERROR_SHARING_VIOLATION) return LockOutcome::Failed;
        holder = readHolder(path);
        return LockOutcome::HeldByOther;
    }
    // Not handed to the programs the agent starts.
    SetHandleInformation(file, HANDLE_FLAG_INHERIT, 0);
    char text[32];
    const int length = snprintf(text, sizeof text, "%lu\r\n", static_cast<unsigned long>(GetCurrentProcessId()));
    DWORD written = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
    return LockOutcome::Held;
}

}  // namespace platform
