#include "platform/files.h"

#include <windows.h>
#include <shlwapi.h>

namespace platform {

std::string nativePath(const std::string& path) { return path; }

bool pathExists(const std::string& path) { return PathFileExistsA(path.c_str()) != FALSE; }

bool isDirectory(const std::string& path) { return PathIsDirectoryA(path.c_str()) != FALSE; }

bool createDirectory(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != FALSE; }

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

FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

int lastErrorCode() { return static_cast<int>(GetLastError()); }

}  // namespace platform
