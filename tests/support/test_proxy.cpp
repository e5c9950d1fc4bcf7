#include "support/test_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

// Every connection ends after this long, whatever its peers do.
constexpr auto kConnectionLimit = std::chrono::seconds(30);
constexpr int kPollMs = 50;

bool sendAll(int socket, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool sendAll(int socket, const std::string& text) { return sendAll(socket, text.data(), text.size()); }

int connectLoopback(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// The port of "127.0.0.1:PORT" or "localhost:PORT"; 0 for any other host.
int loopbackPort(const std::string& hostAndPort) {
    const size_t colon = hostAndPort.rfind(':');
    if (colon == std::string::npos) return 0;
    const std::string host = hostAndPort.substr(0, colon);
    if (host != "127.0.0.1" && host != "localhost") return 0;
    try {
        return std::stoi(hostAndPort.substr(colon + 1));
    } catch (const std::exception&) {
        return 0;
    }
}

// Copies bytes both ways until one side closes, an error, the stop flag or the limit.
void relay(int a, int b, const std::atomic<bool>& stopping) {
    const auto end = std::chrono::steady_clock::now() + kConnectionLimit;
    char block[16384];
    while (!stopping && std::chrono::steady_clock::now() < end) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        const int ready = ::poll(fds, 2, kPollMs);
        if (ready < 0) return;
        for (int i = 0; i < 2; ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t got = ::recv(fds[i].fd, block, sizeof block, 0);
            if (got <= 0 || !sendAll(fds[1 - i].fd, block, static_cast<size_t>(got))) return;
        }
    }
}

}  // namespace

TestProxy::TestProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("test proxy could not listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TestProxy::~TestProxy() {
    stopping_ = true;
    acceptor_.join();
    for (std::thread& connection : connections_) connection.join();
    ::close(listener_);
}

std::string TestProxy::hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> TestProxy::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void TestProxy::record(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(line);
}

void TestProxy::acceptLoop() {
    while (!stopping_) {
        pollfd fd{listener_, POLLIN, 0};
        if (::poll(&fd, 1, kPollMs) <= 0) continue;
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        // Only this thread touches the list until the destructor joins it.
        connections_.emplace_back([this, client] {
            serve(client);
            ::close(client);
        });
    }
}

void TestProxy::serve(int client) {
    // The request head, up to its blank line; whatever follows it is passed on.
    std::string head;
    const auto end = std::chrono::steady_clock::now() + kConnectionLimit;
    size_t headEnd = std::string::npos;
    char block[4096];
    while (headEnd == std::string::npos) {
        if (stopping_ || std::chrono::steady_clock::now() >= end || head.size() > 65536) return;
        pollfd fd{client, POLLIN, 0};
        if (::poll(&fd, 1, kPollMs) <= 0) continue;
        const ssize_t got = ::recv(client, block, sizeof block, 0);
        if (got <= 0) return;
        head.append(block, static_cast<size_t>(got));
        headEnd = head.find("\r\n\r\n");
    }
    const std::string requestLine = head.substr(0, head.find("\r\n"));
    const size_t firstBlank = requestLine.find(' ');
    const size_t secondBlank = requestLine.find(' ', firstBlank + 1);
    if (firstBlank == std::string::npos || secondBlank == std::string::npos) return;
    const std::string method = requestLine.substr(0, firstBlank);
    const std::string target = requestLine.substr(firstBlank + 1, secondBlank - firstBlank - 1);
    record(method + " " + target);

    if (method == "CONNECT") {
        const int upstream = loopbackPort(target) > 0 ? connectLoopback(loopbackPort(target)) : -1;
        if (upstream < 0) {
            sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
        if (head.size() > headEnd + 4) sendAll(upstream, head.substr(headEnd + 4));
        relay(client, upstream, stopping_);
        ::close(upstream);
        return;
    }

    // Absolute form: "http://host:port/path" becomes "/path" towards host:port.
    const std::string scheme = "http://";
    const size_t pathStart = target.find('/', scheme.size());
    const int port = target.compare(0, scheme.size(), scheme) == 0 && pathStart != std::string::npos
                         ? loopbackPort(target.substr(scheme.size(), pathStart - scheme.size()))
                         : 0;
    const int upstream = port > 0 ? connectLoopback(port) : -1;
    if (upstream < 0) {
        sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    const std::string forwarded = method + " " + target.substr(pathStart) + requestLine.substr(secondBlank) +
                                  head.substr(requestLine.size());
    if (sendAll(upstream, forwarded)) relay(client, upstream, stopping_);
    ::close(upstream);
}
