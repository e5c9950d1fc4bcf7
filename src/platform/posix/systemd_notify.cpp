#include "platform/posix/systemd_notify.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::posix {

int sendNotification(const std::string& address, const std::string& message) {
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    if (address.size() < 2 || (address[0] != '/' && address[0] != '@')) return EINVAL;
    if (address.size() > sizeof target.sun_path) return ENAMETOOLONG;
    std::memcpy(target.sun_path, address.data(), address.size());
    // An abstract name has no terminating NUL: its length is the address length.
    if (address[0] == '@') target.sun_path[0] = '\0';
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());

    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    ssize_t sent =
        sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target), length);
    int error = sent < 0 ? errno : 0;
    close(fd);
    return error;
}

}  // namespace platform::posix
