#include "platform/files.h"

#include <windows.h>
#include <sddl.h>
#include <shlwapi.h>
#include <fcntl.h>
#include <io.h>

namespace platform {

std::string nativePath(const std::string& path) { return path; }

bool pathExists(const std::string& path) { return PathFileExistsA(path.c_str()) != FALSE; }

bool isDirectory(const std::string& path) { return PathIsDirectoryA(path.c_str()) != FALSE; }

namespace {

// SYSTEM, Administrators and the folder's owner may do everything, other users read
// and run; protected, so that nothing of the rights of the folder it is made in
// (C:\ and C:\ProgramData let every user add folders and files) is inherited.
// What is made inside inherits these.
const char* const kProtectedFolderRights =
    "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)(A;OICI;0x1200a9;;;BU)";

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
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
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

bool deleteFile(const std::string& path) { return DeleteFileA(path.c_str()) != FALSE; }

FILE* createPrivateFile(const std::string& path) {
    if (!DeleteFileA(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return nullptr;
    // No sharing for writers while it is written; CREATE_NEW never opens another file.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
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

FILE* openAppendFile(const std::string& path, uint32_t) { return std::fopen(path.c_str(), "a+"); }

FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

int lastErrorCode() { return static_cast<int>(GetLastError()); }

}  // namespace platform
