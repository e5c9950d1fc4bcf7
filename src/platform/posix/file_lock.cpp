#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace platform {

FileLock::FileLock(const std::string& path, bool wait) {
    const int fd = open(nativePath(path).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    int result = 0;
    while ((result = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        heldByOther_ = errno == EWOULDBLOCK;
        close(fd);
        return;
    }
    handle_ = fd;
    held_ = true;
}

FileLock::~FileLock() {
    if (held_) close(static_cast<int>(handle_));
}

}  // namespace platform
