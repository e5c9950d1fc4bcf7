#include "connection_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

constexpr int kIoTimeoutMs = 5000;  // a silent client does not hold a worker for long
constexpr unsigned char kTlsHandshakeRecord = 0x16;

bool waitFor(int fd, short events) {
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, kIoTimeoutMs);
    return ready > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
}

void addressOf(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                  : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (rc != 0 || ::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service,
                                 sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        ip.clear();
        port = 0;
        return;
    }
    ip = host;
    port = std::atoi(service);
}

// One accepted connection, plain or TLS, as httplib reads and writes it.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

    bool is_readable() const override {
        return (ssl_ != nullptr && SSL_pending(ssl_) > 0) || waitFor(fd_, POLLIN);
    }
    bool is_writable() const override { return !abandoned_ && waitFor(fd_, POLLOUT); }

    ssize_t read(char* buffer, size_t size) override {
        if (!is_readable()) return -1;
        int chunk = static_cast<int>(std::min<size_t>(size, INT_MAX));
        if (ssl_ == nullptr) return ::recv(fd_, buffer, size, 0);
        int n = SSL_read(ssl_, buffer, chunk);
        if (n > 0) return n;
        return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }

    ssize_t write(const char* data, size_t size) override {
        if (abandoned_ || !is_writable()) return -1;
        if (ssl_ == nullptr) return ::send(fd_, data, size, MSG_NOSIGNAL);
        int n = SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(size, INT_MAX)));
        return n > 0 ? n : -1;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

    void abandon() { abandoned_ = true; }

private:
    int fd_;
    SSL* ssl_;
    bool abandoned_ = false;
};

// The connection whose request the current thread is handling.
thread_local ConnectionStream* currentStream = nullptr;

std::string tlsErrorText() {
    char text[256] = "unknown TLS error";
    unsigned long code = ERR_get_error();
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

bool opensWithTlsHandshake(int fd) {
    unsigned char first = 0;
    return waitFor(fd, POLLIN) && ::recv(fd, &first, 1, MSG_PEEK) == 1 && first == kTlsHandshakeRecord;
}

void setIoTimeouts(int fd) {
    // SSL_accept and SSL_shutdown block on the socket; these bound them.
    timeval timeout{kIoTimeoutMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

}  // namespace

ConnectionServer::~ConnectionServer() {
    if (tls_ != nullptr) SSL_CTX_free(tls_);
}

bool ConnectionServer::enableTls(const std::string& certificateFile, const std::string& keyFile,
                                 std::string& error) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) {
        error = "cannot create a TLS context: " + tlsErrorText();
        return false;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1) {
        error = "cannot load the certificate " + certificateFile + ": " + tlsErrorText();
    } else if (SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        error = "cannot load the key " + keyFile + ": " + tlsErrorText();
    } else if (SSL_CTX_check_private_key(context) != 1) {
        error = "the key " + keyFile + " does not match the certificate: " + tlsErrorText();
    } else {
        if (tls_ != nullptr) SSL_CTX_free(tls_);
        tls_ = context;
        return true;
    }
    SSL_CTX_free(context);
    return false;
}

void ConnectionServer::abandonConnection() {
    if (currentStream != nullptr) currentStream->abandon();
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
    setIoTimeouts(sock);
    SSL* ssl = nullptr;
    bool handled = false;
    bool usable = true;
    if (tls_ != nullptr && opensWithTlsHandshake(sock)) {
        ssl = SSL_new(tls_);
        usable = ssl != nullptr && SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1;
        if (!usable) ERR_clear_error();
    }
    if (usable) {
        ConnectionStream stream(sock, ssl);
        currentStream = &stream;
        bool closed = false;
        handled = process_request(stream, /*close_connection=*/true, closed, nullptr);
        currentStream = nullptr;
        if (ssl != nullptr) SSL_shutdown(ssl);
    }
    if (ssl != nullptr) SSL_free(ssl);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return handled;
}
