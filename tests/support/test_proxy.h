#pragma once
// An HTTP proxy on 127.0.0.1 and a free port, run in the test process: CONNECT
// opens a tunnel (for https), a request in absolute form ("POST http://host:port/p")
// is passed on in origin form. It forwards only to 127.0.0.1 and records the target
// of every request it was asked for, so a test can tell which transfers used it.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestProxy {
public:
    TestProxy();
    ~TestProxy();
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    int port() const { return port_; }
    // "127.0.0.1:PORT", the form of the proxy setting without a scheme.
    std::string hostAndPort() const;

    // "CONNECT 127.0.0.1:443" or "POST http://127.0.0.1:80/p", one per request, in order.
    std::vector<std::string> requests() const;

private:
    void acceptLoop();
    void serve(int client);
    void record(const std::string& line);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::thread> connections_;
};
