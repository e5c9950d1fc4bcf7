#pragma once
// An httplib server that runs each accepted connection itself, for two things
// httplib's own servers cannot do:
// - with TLS enabled it still takes plain HTTP on the same port, telling the two
//   apart by the client's first byte: the agent posts every exchange over https to
//   its url, but asks its metadata host, which may be this server too, over plain
//   http, and package addresses may be plain http (--package-base);
// - a handler can abandon the connection, so the client gets no byte at all.
// Each connection carries one request and is closed after the answer.

#include <httplib.h>

#include <functional>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

class ConnectionServer : public httplib::Server {
public:
    ConnectionServer() = default;
    ~ConnectionServer() override;
    ConnectionServer(const ConnectionServer&) = delete;
    ConnectionServer& operator=(const ConnectionServer&) = delete;

    // Loads a PEM certificate chain and its private key. From then on a client
    // that opens with a TLS handshake gets TLS; others still get plain HTTP.
    // False with `error` set when the files cannot be loaded or do not match.
    // With `clientCaFile`, a TLS client must present a certificate that a CA of that
    // PEM file signed; the handshake of one that does not fails, and `onRefusal`
    // hears why.
    bool enableTls(const std::string& certificateFile, const std::string& keyFile, const std::string& clientCaFile,
                   std::string& error);
    std::function<void(const std::string& why)> onRefusal;

    // From inside a handler: the subject of the client's certificate (RFC 2253), or
    // empty when it presented none.
    static std::string clientSubject();
    bool tlsEnabled() const { return tls_ != nullptr; }

    // From inside a handler: nothing of the answer is sent, and the connection is
    // closed once the handler returns. Does nothing outside a handler.
    static void abandonConnection();

private:
    bool process_and_close_socket(socket_t sock) override;

    SSL_CTX* tls_ = nullptr;
};
