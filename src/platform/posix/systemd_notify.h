#pragma once
// The client side of systemd's notification protocol: one datagram with
// newline-separated assignments such as "READY=1" or "STOPPING=1", sent to the
// AF_UNIX socket named by NOTIFY_SOCKET. A name starting with '@' is an abstract
// socket (the '@' stands for the leading NUL byte).

#include <string>

namespace platform::posix {

// Sends message as one datagram to the socket at address (a path or "@name").
// Returns 0, or the errno of the failure (EINVAL for an address that is neither
// absolute nor abstract, ENAMETOOLONG for one longer than a socket name).
int sendNotification(const std::string& address, const std::string& message);

}  // namespace platform::posix
