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

    bool is_readable() const override { return (ssl_ != nullptr && SSL_pending(ssl_) > 0) || waitFor(fd_, POLLIN); }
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
    std::string subject;  // of the client's certificate; empty: none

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

std::string subjectOf(SSL* ssl) {
    X509* certificate = SSL_get1_peer_certificate(ssl);
    if (certificate == nullptr) return "";
    std::string text;
    if (BIO* out = BIO_new(BIO_s_mem())) {
        if (X509_NAME_print_ex(out, X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >=
            0) {
            char* data = nullptr;
            const long length = BIO_get_mem_data(out, &data);
            if (length > 0) text.assign(data, static_cast<size_t>(length));
        }
        BIO_free(out);
    }
    X509_free(certificate);
    return text;
}

// Why a handshake failed, as the client's certificate check saw it.
std::string refusalText(SSL* ssl) {
    const long verdict = SSL_get_verify_result(ssl);
    X509* certificate = SSL_get1_peer_certificate(ssl);
    std::string why;
    if (verdict != X509_V_OK) {
        why = std::string("client certificate refused: ") + X509_verify_cert_error_string(verdict);
    } else if (certificate == nullptr) {
        why = "no client certificate";
    } else {
        why = "TLS handshake failed: " + tlsErrorText();
    }
    if (certificate != nullptr) X509_free(certificate);
    ERR_clear_error();
    return why;
}

}  // namespace

ConnectionServer::~ConnectionServer() {
    if (tls_ != nullptr) SSL_CTX_free(tls_);
}

std::string ConnectionServer::clientSubject() { return currentStream != nullptr ? currentStream->subject : ""; }

bool ConnectionServer::enableTls(const std::string& certificateFile, const std::string& keyFile,
                                 const std::string& clientCaFile, std::string& error) {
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
    } else if (!clientCaFile.empty() && SSL_CTX_load_verify_locations(context, clientCaFile.c_str(), nullptr) != 1) {
        error = "cannot load the client CA " + clientCaFile + ": " + tlsErrorText();
    } else {
        if (!clientCaFile.empty()) {
            SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
            // A session resumed under client verification must name its context, or
            // OpenSSL fails the resumed handshake.
            static const unsigned char kSessionContext[] = "brimlock-devserver";
            SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1);
            // Tells clients which CAs are taken, so that one with several certificates can choose.
            SSL_CTX_set_client_CA_list(context, SSL_load_client_CA_file(clientCaFile.c_str()));
        }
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
        if (!usable && ssl != nullptr && onRefusal) onRefusal(refusalText(ssl));
        if (!usable) ERR_clear_error();
    }
    if (usable) {
        ConnectionStream stream(sock, ssl);
        if (ssl != nullptr) stream.subject = subjectOf(ssl);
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
