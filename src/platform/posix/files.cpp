#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string nativePath(const std::string& path) {
    std::string result = path;
    for (char& c : result) {
        if (c == '\\') c = '/';
    }
    return result;
}

const char* textLineEnd() { return "\n"; }

bool pathExists(const std::string& path) {
    struct stat info {};
    return stat(nativePath(path).c_str(), &info) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return stat(nativePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool createDirectory(const std::string& path) { return mkdir(nativePath(path).c_str(), 0755) == 0; }

bool createEmptyFile(const std::string& path) {
    int fd = open(nativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}

std::optional<uint32_t> fileSizeLow32(const std::string& path) {
    int fd = open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0;
    close(fd);
    if (!ok) return std::nullopt;
    return static_cast<uint32_t>(static_cast<uint64_t>(info.st_size) & 0xFFFFFFFFu);
}

bool isPlainFile(const std::string& path) {
    struct stat info {};
    return lstat(nativePath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool deleteFile(const std::string& path) { return unlink(nativePath(path).c_str()) == 0; }

FILE* createPrivateFile(const std::string& path) {
    const std::string native = nativePath(path);
    if (unlink(native.c_str()) != 0 && errno != ENOENT) return nullptr;
    // O_EXCL with O_CREAT never follows a link, also one made after the unlink.
    int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

bool appendToFile(const std::string& path, const std::string& text, uint32_t mode) {
    const std::string native = nativePath(path);
    int fd = open(native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Made here: the mode is set exactly, as the creation's is cut by the umask.
    if (fd >= 0 && fchmod(fd, static_cast<mode_t>(mode & 0777)) != 0) {
        const int error = errno;
        close(fd);
        unlink(native.c_str());
        errno = error;
        return false;
    }
    if (fd < 0 && errno == EEXIST) fd = open(native.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    // One write: O_APPEND puts it at the end whole, whoever else appends.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += static_cast<size_t>(written);
    }
    const int error = errno;
    close(fd);
    errno = error;
    return done == text.size();
}

FILE* openFile(const std::string& path, const char* mode) { return std::fopen(nativePath(path).c_str(), mode); }

int lastErrorCode() { return errno; }

std::string errorText(int code) {
    const char* text = std::strerror(code);
    return "error " + std::to_string(code) + (text != nullptr ? std::string(": ") + text : std::string());
}

}  // namespace platform
