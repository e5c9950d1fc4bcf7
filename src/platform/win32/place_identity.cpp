#include "platform/place_identity.h"

#include <windows.h>

#include <cstring>

namespace platform {

// Opened for its attributes only and shared every way, so that a folder (backup
// semantics) or a file that another program holds open can be named too. The
// 64-bit volume serial and 128-bit file id where the file system gives them (NTFS,
// ReFS, whose ids do not fit the older 64-bit index), the older pair elsewhere.
std::optional<FileIdentity> fileIdentity(const std::string& path) {
    HANDLE handle = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<FileIdentity> identity;
    FILE_ID_INFO id{};
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        FileIdentity found;
        found.volume = id.VolumeSerialNumber;
        std::memcpy(&found.index, id.FileId.Identifier, sizeof found.index);
        std::memcpy(&found.indexHigh, id.FileId.Identifier + sizeof found.index, sizeof found.indexHigh);
        identity = found;
    } else if (GetFileInformationByHandle(handle, &information)) {
        FileIdentity found;
        found.volume = information.dwVolumeSerialNumber;
        found.index = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
        identity = found;
    }
    CloseHandle(handle);
    return identity;
}

}  // namespace platform
