#include "platform/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/files.h"

namespace platform {
namespace {

uint64_t readHolder(int fd) {
    char text[32] = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    return got > 0 ? std::strtoull(text, nullptr, 10) : 0;
}

}  // namespace

LockOutcome lockForProcess(const std::string& path, uint64_t& holder, int& error) {
    const std::string native = nativePath(path);
    // The file is the agent user's alone (0600), so no other user can open it to
    // hold the lock. Held open for reading only, for the process's life (closing it
    // would release the lock): a file open for writing would keep its file system
    // from being remounted read-only.
    const int fd = open(native.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = errno;
        return LockOutcome::Failed;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = errno != 0 ? errno : EINVAL;
        close(fd);
        return LockOutcome::Failed;
    }
    if (info.st_uid != geteuid()) {
        close(fd);
        return LockOutcome::OwnedByOther;
    }
    // A file an earlier agent made readable by all is mended before it is locked.
    if ((info.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) {
        error = errno;
        close(fd);
        return LockOutcome::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        if (error == EWOULDBLOCK) holder = readHolder(fd);
        close(fd);
        return error == EWOULDBLOCK ? LockOutcome::HeldByOther : LockOutcome::Failed;
    }
    // The id goes in through a second descriptor; closing that one leaves the lock,
    // which belongs to the first.
    const int writer = open(native.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (writer >= 0) {
        char text[32];
        const int length = snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
        // A failed write leaves the lock held; only the id shown to a second agent is missing.
        (void)!write(writer, text, static_cast<size_t>(length));
        close(writer);
    }
    return LockOutcome::Held;
}

}  // namespace platform
