#include "platform/durable_file.h"

#include <windows.h>

#include "platform/win32/administrators_only.h"

namespace platform {
namespace {

bool writeAll(HANDLE file, const char* data, size_t size) {
    while (size > 0) {
        const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD wrote = 0;
        if (!WriteFile(file, data, want, &wrote, nullptr) || wrote == 0) return false;
        data += wrote;
        size -= wrote;
    }
    return true;
}

// Writes the temporary file with `fill`, puts it on the disk and moves it over
// `path`. The access of both comes from the folder; MOVEFILE_WRITE_THROUGH returns
// only once the move is on the disk, which stands for the folder's flush.
// A move within the folder keeps the temporary file's own access list.
template <typename Fill>
int replaceDurably(const std::string& path, const FileAccess& access, DiskFlush flush, Fill fill) {
    const std::string temporary = path + kDurableTemporarySuffix;
    if (!DeleteFileA(temporary.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        return static_cast<int>(GetLastError());
    }
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof(security);
    if (access.administratorsOnly) {
        security.lpSecurityDescriptor = win32::newAdministratorsOnlyDescriptor();
        if (security.lpSecurityDescriptor == nullptr) return static_cast<int>(GetLastError());
    }
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, access.administratorsOnly ? &security : nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD createError = GetLastError();
    if (security.lpSecurityDescriptor != nullptr) LocalFree(security.lpSecurityDescriptor);
    if (file == INVALID_HANDLE_VALUE) return static_cast<int>(createError);
    SetLastError(ERROR_SUCCESS);
    bool ok = fill(file) && (flush == DiskFlush::Skip || FlushFileBuffers(file));
    // A short write may leave no error code of its own.
    DWORD error = ok ? ERROR_SUCCESS : GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_WRITE_FAULT;
    if (!CloseHandle(file) && ok) {
        ok = false;
        error = GetLastError();
    }
    const DWORD moveFlags = MOVEFILE_REPLACE_EXISTING | (flush == DiskFlush::Wait ? MOVEFILE_WRITE_THROUGH : 0);
    if (ok && !MoveFileExA(temporary.c_str(), path.c_str(), moveFlags)) {
        ok = false;
        error = GetLastError();
    }
    if (ok) return 0;
    DeleteFileA(temporary.c_str());
    return static_cast<int>(error);
}

}  // namespace

std::optional<FileAccess> accessOf(const std::string& path) {
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return FileAccess{};
}

int writeFileDurably(const std::string& path, const std::string& text, const FileAccess& access, DiskFlush flush) {
    return replaceDurably(path, access, flush,
                          [&text](HANDLE file) { return writeAll(file, text.data(), text.size()); });
}

int copyFileDurably(const std::string& from, const std::string& to, const FileAccess& access) {
    // A running program's file can be read while it runs, as the loader shares it.
    HANDLE in = CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    const int error = replaceDurably(to, access, DiskFlush::Wait, [in](HANDLE file) {
        char block[65536];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(in, block, sizeof block, &got, nullptr)) return false;
            if (got == 0) return true;
            if (!writeAll(file, block, got)) return false;
        }
    });
    CloseHandle(in);
    return error;
}

}  // namespace platform
