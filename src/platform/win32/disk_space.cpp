#include "platform/disk_space.h"

#include <windows.h>

#include <cerrno>
#include <vector>

namespace platform {

std::optional<uint64_t> freeSpaceOf(const std::string& folder) {
    // The agent's paths are in the ANSI code page.
    const int length = MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::vector<wchar_t> wide(static_cast<size_t>(length));
    if (MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, wide.data(), length) != length) return std::nullopt;
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(wide.data(), &available, nullptr, nullptr)) return std::nullopt;
    return static_cast<uint64_t>(available.QuadPart);
}

bool lastWriteRanOutOfSpace() {
    const DWORD error = GetLastError();
    return errno == ENOSPC || error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

}  // namespace platform
