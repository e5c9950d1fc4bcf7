#pragma once
// Two small servers for the faults the development server cannot produce.
// FaultServer stands between the agent and the development server: it gives the
// next CheckModules requests the answers a test queued (a body cut short, an HTML
// page with status 500, bytes that are not UTF-8, deep nesting) and passes every
// other request through, so the development server still records the reports and
// serves the uuid. It can also go down and come back on its port.
// ResettingServer answers every request with the start of a body and then resets
// the connection, which httplib cannot do: it always ends a connection with a
// shutdown, so the client sees the end of the stream. It is written on the socket
// calls themselves, the second file of these tests that calls the system.

#include <httplib.h>
#include <json/json.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FaultServer {
public:
    // Makes the answer to one CheckModules request; the request is the agent's.
    using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Listens on a free port of 127.0.0.1 and passes requests on to the server at
    // upstream ("127.0.0.1:PORT").
    explicit FaultServer(const std::string& upstream);
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    // "http://127.0.0.1:PORT/", for the url setting.
    std::string url() const;

    // The answers for the next CheckModules requests, one each, in order; an empty
    // Answer passes that request through. Once they are used up, requests pass.
    void queueCheckModules(const std::vector<Answer>& answers);

    // The CheckModules payloads (para) received so far, passed through or not.
    std::vector<Json::Value> checkModulesPayloads() const;

    // Stops listening: connections to the port are refused until comeBack, which
    // listens on the same port again. The port stays bound in between, so no other
    // server can take it (comeBack is false when it could not listen).
    void goDown();
    bool comeBack();

    // Answers: a body with its status, and the start of a body under a
    // Content-Length of all of it, after which the connection closes.
    static Answer body(int status, const std::string& contentType, const std::string& text);
    static Answer cutShort(const std::string& text, size_t sentBytes);

private:
    void listen(int port);
    void stop();
    void handle(const httplib::Request& request, httplib::Response& response);
    void passOn(const httplib::Request& request, httplib::Response& response) const;

    std::string upstreamHost_;
    int upstreamPort_ = 0;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    // The socket that holds the port while the server is down, or -1.
    int reserved_ = -1;
    mutable std::mutex mutex_;
    std::deque<Answer> queued_;
    std::vector<Json::Value> payloads_;
};

class ResettingServer {
public:
    // Every request gets a status line, a Content-Length of `declared` bytes and
    // the first `sent` of them, then a TCP reset instead of the rest.
    ResettingServer(size_t declared, size_t sent);
    ~ResettingServer();
    ResettingServer(const ResettingServer&) = delete;
    ResettingServer& operator=(const ResettingServer&) = delete;

    // "http://127.0.0.1:PORT" followed by the path.
    std::string url(const std::string& path) const;
    // How many requests it has answered.
    int requests() const { return requests_; }

private:
    void serve();
    void answer(int connection) const;

    std::string head_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};
