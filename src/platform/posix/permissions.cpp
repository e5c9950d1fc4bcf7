#include "platform/permissions.h"

#include <cerrno>

#include <sys/stat.h>

#include "platform/files.h"

namespace platform {

bool makeExecutable(const std::string& path) {
    const std::string native = nativePath(path);
    struct stat info {};
    if (stat(native.c_str(), &info) != 0) return false;
    return chmod(native.c_str(), (info.st_mode & 07777) | S_IXUSR) == 0;
}

int restrictToAdministrators(const std::string& path) { return chmod(nativePath(path).c_str(), 0600) == 0 ? 0 : errno; }

void restrictFileCreationMask() {
    const mode_t current = umask(0);
    umask(current | 022);
}

}  // namespace platform
