#include "platform/directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

void keepFirst(int& first, int error) {
    if (first == 0) first = error;
}

// Which mount an entry belongs to: the mount id where the kernel gives it (a bind
// mount of a folder of the same file system has its own), else the device.
struct MountOf {
    bool known = false;
    uint64_t id = 0;
    bool isDirectory = false;
};

MountOf mountOf(int directory, const char* name) {
    MountOf mount;
    struct statx info {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name == '\0' ? AT_EMPTY_PATH : 0);
    if (statx(directory, name, flags, STATX_TYPE | STATX_MNT_ID, &info) != 0) {
        return mount;
    }
    mount.known = true;
    mount.isDirectory = S_ISDIR(info.stx_mode);
    mount.id = (info.stx_mask & STATX_MNT_ID) != 0
                   ? info.stx_mnt_id
                   : (static_cast<uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
    return mount;
}

// Removes every entry inside the open directory that belongs to the mount `mount`.
// Entries are opened relative to their parent and without following links, so a
// link never leads the removal out of the tree; a file system mounted inside it
// (a bind mount included) is neither entered nor removed, and counts as a failure
// (EXDEV) since it is left. Returns 0 or the first errno met.
int removeContents(int directory, uint64_t mount) {
    int listing = dup(directory);
    if (listing < 0) return errno;
    DIR* stream = fdopendir(listing);
    if (stream == nullptr) {
        int error = errno;
        close(listing);
        return error;
    }
    // Names first, removal afterwards: removing while reading leaves it open
    // whether later entries are still returned.
    std::vector<std::string> names;
    while (dirent* entry = readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(stream);

    int first = 0;
    for (const std::string& name : names) {
        const MountOf entry = mountOf(directory, name.c_str());
        if (!entry.known) {
            keepFirst(first, errno);
            continue;
        }
        if (entry.id != mount) {
            keepFirst(first, EXDEV);
            continue;
        }
        if (entry.isDirectory) {
            int child = openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                keepFirst(first, errno);
                continue;
            }
            keepFirst(first, removeContents(child, mount));
            close(child);
            if (unlinkat(directory, name.c_str(), AT_REMOVEDIR) != 0) keepFirst(first, errno);
        } else if (unlinkat(directory, name.c_str(), 0) != 0) {
            keepFirst(first, errno);
        }
    }
    return first;
}

}  // namespace

int removeTree(const std::string& path) {
    const std::string native = nativePath(path);
    struct stat info {};
    if (lstat(native.c_str(), &info) != 0) return errno;
    if (S_ISLNK(info.st_mode)) {
        struct stat target {};
        if (stat(native.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return ENOTDIR;
        return unlink(native.c_str()) == 0 ? 0 : errno;
    }
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;

    int directory = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0) return errno;
    // A directory that is itself a mount point belongs to another file system than
    // its parent: nothing of it is removed.
    const MountOf self = mountOf(directory, "");
    const MountOf parent = mountOf(directory, "..");
    if (!self.known || !parent.known || self.id != parent.id) {
        const int error = self.known && parent.known ? EXDEV : errno;
        close(directory);
        return error;
    }
    int first = removeContents(directory, self.id);
    close(directory);
    if (rmdir(native.c_str()) != 0) keepFirst(first, errno);
    return first;
}

int movePath(const std::string& from, const std::string& to) {
    return std::rename(nativePath(from).c_str(), nativePath(to).c_str()) == 0 ? 0 : errno;
}

DirectoryRemoval removeEmptyDirectory(const std::string& path) {
    if (rmdir(nativePath(path).c_str()) == 0) return DirectoryRemoval::Removed;
    return errno == ENOTEMPTY || errno == EEXIST ? DirectoryRemoval::NotEmpty : DirectoryRemoval::Failed;
}

int listDirectory(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    DIR* stream = opendir(nativePath(path).c_str());
    if (stream == nullptr) return errno;
    std::vector<std::string> found;
    errno = 0;
    while (dirent* entry = readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            found.emplace_back(entry->d_name);
        }
        errno = 0;
    }
    const int error = errno;
    closedir(stream);
    if (error == 0) names = std::move(found);
    return error;
}

}  // namespace platform
