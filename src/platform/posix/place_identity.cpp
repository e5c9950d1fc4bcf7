#include "platform/place_identity.h"

#include <sys/stat.h>

#include "platform/files.h"

namespace platform {

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    struct stat info {};
    if (stat(nativePath(path).c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

}  // namespace platform
