#include "platform/files.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <shlwapi.h>

#include <string>

#include "platform/win32/wide_text.h"

namespace platform {

std::string nativePath(const std::string& path) { return path; }

const char* textLineEnd() { return "\r\n"; }

bool pathExists(const std::string& path) { return PathFileExistsA(path.c_str()) != FALSE; }

bool isDirectory(const std::string& path) { return PathIsDirectoryA(path.c_str()) != FALSE; }

namespace {

// SYSTEM, Administrators and the folder's owner may do everything, other users read
// and run; protected, so that nothing of the rights of the folder it is made in
// (C:\ and C:\ProgramData let every user add folders and files) is inherited.
// What is made inside inherits these.
const char* const kProtectedFolderRights = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)(A;OICI;0x1200a9;;;BU)";

}  // namespace

bool createDirectory(const std::string& path) {
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kProtectedFolderRights, SDDL_REVISION_1,
                                                              &security.lpSecurityDescriptor, nullptr)) {
        return false;
    }
    const bool created = CreateDirectoryA(path.c_str(), &security) != FALSE;
    const DWORD error = GetLastError();
    LocalFree(security.lpSecurityDescriptor);
    SetLastError(error);
    return created;
}

bool createEmptyFile(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

std::optional<uint32_t> fileSizeLow32(const std::string& path) {
    // Shared for writing: the log's size is read after each entry, and a handle that
    // refused writers would make another process's entry fail to open the log.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    DWORD size = GetFileSize(file, nullptr);
    // INVALID_FILE_SIZE is also a real low half; only the error code tells them apart.
    DWORD error = size == INVALID_FILE_SIZE ? GetLastError() : NO_ERROR;
    CloseHandle(file);
    if (error != NO_ERROR) {
        SetLastError(error);
        return std::nullopt;
    }
    return static_cast<uint32_t>(size);
}

bool isPlainFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool deleteFile(const std::string& path) { return DeleteFileA(path.c_str()) != FALSE; }

FILE* createPrivateFile(const std::string& path) {
    if (!DeleteFileA(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return nullptr;
    // No sharing for writers while it is written; CREATE_NEW never opens another file.
    HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    FILE* file = _fdopen(descriptor, "wb");
    if (file == nullptr) {
        _close(descriptor);
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return file;
}

bool appendToFile(const std::string& path, const std::string& text, uint32_t) {
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16 + 2);
    for (char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // A seek to the end and a write (what the C runtime's "a+" does) let another
    // process's entry land in between and be written over. Every writer of the log
    // takes this lock first: one byte far beyond any file's end, so that a reader of
    // the file is never in its way.
    OVERLAPPED lockByte{};
    lockByte.Offset = 0;
    lockByte.OffsetHigh = 0xFFFFFFF0;
    const bool locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockByte) != FALSE;
    LARGE_INTEGER end{};
    DWORD written = 0;
    BOOL ok = SetFilePointerEx(handle, LARGE_INTEGER{}, &end, FILE_END);
    if (ok) ok = WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    const DWORD error = GetLastError();
    if (locked) UnlockFileEx(handle, 0, 1, 0, &lockByte);
    CloseHandle(handle);
    SetLastError(error);
    return ok && written == bytes.size();
}

FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

int lastErrorCode() { return static_cast<int>(GetLastError()); }

std::string errorText(int code) {
    // Windows' codes are unsigned (an HRESULT among them).
    std::string result = "error " + std::to_string(static_cast<DWORD>(code));
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length > 0 && text != nullptr) {
        std::string message = win32::utf8FromWide(std::wstring(text, length));
        while (!message.empty() &&
               (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.')) {
            message.pop_back();
        }
        result += ": " + message;
    }
    if (text != nullptr) LocalFree(text);
    return result;
}

}  // namespace platform
