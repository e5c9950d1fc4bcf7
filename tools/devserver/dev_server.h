#pragma once
// The development control server: metadata uuid, the three envelope interfaces,
// the packages folder, and the control endpoint that switches faults, all on one
// loopback port.

#include "connection_server.h"
#include "faults.h"
#include "options.h"
#include "recorder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class DevServer {
public:
    // Keeps references to the three; they outlive the server.
    DevServer(const ServerOptions& options, FaultTable& faults, Recorder& recorder);
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Loads TLS when configured and binds the port; false with `error` set.
    bool bind(std::string& error);
    int port() const { return port_; }
    // "127.0.0.1:PORT" or "[::1]:PORT".
    std::string hostAndPort() const;

    // Serves until stop(); false when listening failed.
    bool serve();

    // Safe from any thread and before serve(): ends serve(), cuts short every
    // delayed answer and every streamed body.
    void stop();

private:
    void handleMetadata(const httplib::Request& request, httplib::Response& response);
    void handlePackage(const httplib::Request& request, httplib::Response& response, bool faultsApply);
    // <package>.minisig: the file beside the package as it stands, never faulted.
    void handleSignature(const std::string& name, httplib::Response& response);
    void handleEnvelope(const httplib::Request& request, httplib::Response& response);
    void handleControl(const httplib::Request& request, httplib::Response& response);

    // Sends `body` as the normal answer, changed by `fault`.
    void answer(httplib::Response& response, const Fault& fault, const std::string& body,
                const std::string& contentType);
    // Streams `prefix`, `paddingBytes` letters x, then `suffix`.
    void streamPadded(httplib::Response& response, const std::string& prefix, int64_t paddingBytes,
                      const std::string& suffix, const std::string& contentType);
    // Waits; false when the server stopped meanwhile.
    bool pause(int64_t milliseconds);
    std::string ownBase() const;
    // Reports the request, with the subject of the client's certificate when it
    // presented one.
    void record(const std::string& line, Json::Value entry);
    std::string packageBase() const;

    const ServerOptions& options_;
    FaultTable& faults_;
    Recorder& recorder_;
    std::string packagesDir_;
    ConnectionServer http_;
    int port_ = 0;

    std::mutex waitMutex_;
    std::condition_variable wake_;
    std::atomic<bool> stopping_{false};
    // The Date of envelope answers: sent or not, and its offset from this clock (the
    // option, then the control endpoint's "dateOffset").
    std::atomic<bool> sendDate_{false};
    std::atomic<long long> dateOffset_{0};
};
