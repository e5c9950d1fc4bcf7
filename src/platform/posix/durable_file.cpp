#include "platform/durable_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace platform {
namespace {

// errno after a failed call; EIO for a short write that set none.
int lastError() { return errno != 0 ? errno : EIO; }

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t wrote = write(fd, data, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        data += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

std::string folderOf(const std::string& native) {
    const size_t cut = native.find_last_of('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : native.substr(0, cut);
}

// The rename is only on the disk once the folder that holds the name is.
int flushFolder(const std::string& native) {
    const int fd = open(folderOf(native).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return error;
}

// Only root can give a file to another user; any other agent's files are its own,
// and a replacement keeps what it can rather than fail a restore for it.
int giveOwner(int fd, const FileAccess& access) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return errno;
    const uid_t owner = access.owner ? static_cast<uid_t>(*access.owner) : info.st_uid;
    const gid_t group = access.group ? static_cast<gid_t>(*access.group) : info.st_gid;
    if (owner == info.st_uid && group == info.st_gid) return 0;
    if (fchown(fd, owner, group) == 0) return 0;
    return errno == EPERM && geteuid() != 0 ? 0 : errno;
}

// Writes the temporary file with `fill`, gives it its access, puts it on the disk
// and renames it over `path`.
template <typename Fill>
int replaceDurably(const std::string& path, const FileAccess& access, DiskFlush flush, Fill fill) {
    const std::string native = nativePath(path);
    const std::string temporary = native + kDurableTemporarySuffix;
    if (unlink(temporary.c_str()) != 0 && errno != ENOENT) return errno;
    // O_EXCL never follows a link, also one made after the unlink; the mode of the
    // creation lets no one else open the file while it is written.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    errno = 0;
    int error = fill(fd) ? 0 : lastError();
    // The owner first: a change of owner clears the set-id bits that fchmod sets.
    if (error == 0) error = giveOwner(fd, access);
    if (error == 0 && fchmod(fd, static_cast<mode_t>(access.mode & 07777)) != 0) error = errno;
    if (error == 0 && flush == DiskFlush::Wait && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temporary.c_str(), native.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    return flush == DiskFlush::Wait ? flushFolder(native) : 0;
}

}  // namespace

std::optional<FileAccess> accessOf(const std::string& path) {
    struct stat info {};
    if (stat(nativePath(path).c_str(), &info) != 0) return std::nullopt;
    FileAccess access;
    access.mode = static_cast<uint32_t>(info.st_mode & 07777);
    access.owner = static_cast<uint32_t>(info.st_uid);
    access.group = static_cast<uint32_t>(info.st_gid);
    return access;
}

int writeFileDurably(const std::string& path, const std::string& text, const FileAccess& access, DiskFlush flush) {
    return replaceDurably(path, access, flush, [&text](int fd) { return writeAll(fd, text.data(), text.size()); });
}

int copyFileDurably(const std::string& from, const std::string& to, const FileAccess& access) {
    const int in = open(nativePath(from).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    const int error = replaceDurably(to, access, DiskFlush::Wait, [in](int fd) {
        char block[65536];
        for (;;) {
            const ssize_t got = read(in, block, sizeof block);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            if (got == 0) return true;
            if (!writeAll(fd, block, static_cast<size_t>(got))) return false;
        }
    });
    close(in);
    return error;
}

}  // namespace platform
