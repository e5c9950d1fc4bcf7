#pragma once
// An HTTP or HTTPS server on 127.0.0.1 and a free port, run in the test process.
// It records every request and answers from a table that the test may change at
// any time; a route's handler decides the answer, so a test can delay it, cut it
// short, send garbage or stream a huge body.

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TestCertificates;

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
    bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
    std::string header(const std::string& name) const;
};

class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Plain HTTP.
    LoopbackServer();
    // HTTPS with the certificate and key files given.
    LoopbackServer(const std::string& certificateFile, const std::string& keyFile);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by the path (or https).
    std::string url(const std::string& path = "/") const;
    // "127.0.0.1:PORT", for the metadataHost setting.
    std::string hostAndPort() const;

    // Sets the handler for a method and exact path; unknown routes answer 404.
    void on(const std::string& method, const std::string& path, Handler handler);
    // Answers with a fixed body and status.
    void answer(const std::string& method, const std::string& path, const std::string& body, int status = 200,
                const std::string& contentType = "application/json");

    std::vector<RecordedRequest> requests() const;
    void clearRequests();

private:
    void start();
    void dispatch(const httplib::Request& request, httplib::Response& response);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    std::vector<RecordedRequest> requests_;
};

// A port on 127.0.0.1 on which nothing listens (it was free a moment ago).
int closedPort();

// A test certificate authority and certificates it signed, made with the openssl
// command once per test process.
struct TestCertificates {
    std::string caFile;          // the CA certificate (PEM)
    std::string serverCertFile;  // for 127.0.0.1 and localhost
    std::string serverKeyFile;
    std::string otherCertFile;  // for another host name only
    std::string otherKeyFile;
    std::string selfSignedCertFile;  // not signed by the CA, for 127.0.0.1
    std::string selfSignedKeyFile;
};
const TestCertificates& testCertificates();
