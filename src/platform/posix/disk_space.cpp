#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "platform/files.h"

namespace platform {

std::optional<uint64_t> freeSpaceOf(const std::string& folder) {
    struct statvfs info {};
    if (statvfs(nativePath(folder).c_str(), &info) != 0) return std::nullopt;
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

bool lastWriteRanOutOfSpace() { return errno == ENOSPC || errno == EDQUOT; }

}  // namespace platform
