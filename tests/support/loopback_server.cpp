#include "support/loopback_server.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

std::string RecordedRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) { start(); }

LoopbackServer::LoopbackServer(const std::string& certificateFile, const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certificateFile.c_str(), keyFile.c_str())), tls_(true) {
    if (!server_->is_valid()) throw std::runtime_error("test TLS server could not load its certificate");
    start();
}

void LoopbackServer::start() {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        dispatch(request, response);
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    server_->set_keep_alive_max_count(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server could not bind to 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!server_->is_running()) throw std::runtime_error("test server did not start");
}

LoopbackServer::~LoopbackServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::string LoopbackServer::hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }

void LoopbackServer::on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[{method, path}] = std::move(handler);
}

void LoopbackServer::answer(const std::string& method, const std::string& path, const std::string& body, int status,
                            const std::string& contentType) {
    on(method, path, [body, status, contentType](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body, contentType);
    });
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void LoopbackServer::clearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

void LoopbackServer::dispatch(const httplib::Request& request, httplib::Response& response) {
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back({request.method, request.path, request.body, request.headers});
        auto it = routes_.find({request.method, request.path});
        if (it != routes_.end()) handler = it->second;
    }
    if (handler) {
        handler(request, response);
    } else {
        response.status = 404;
        response.set_content("not found", "text/plain");
    }
}

int closedPort() {
    // The server closes its listening socket only when it stops after listening.
    httplib::Server probe;
    int port = probe.bind_to_any_port("127.0.0.1");
    std::thread listener([&probe] { probe.listen_after_bind(); });
    for (int i = 0; i < 5000 && !probe.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    probe.stop();
    listener.join();
    return port;
}

namespace {

void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("test certificate command failed: " + command);
    }
}

TestCertificates makeCertificates() {
    std::random_device seed;
    fs::path dir = fs::temp_directory_path() / ("brimlock-certs-" + std::to_string(seed()) + std::to_string(seed()));
    fs::create_directories(dir);
    const std::string d = dir.string() + "/";
    const std::string key = "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    auto serverCert = [&](const std::string& name, const std::string& subjectAltName) {
        run(key + "-subj /CN=" + name + " -keyout " + d + name + ".key -out " + d + name + ".csr");
        std::string ext = d + name + ".ext";
        std::ofstream(ext) << "subjectAltName=" << subjectAltName << "\nbasicConstraints=CA:FALSE\n";
        run("openssl x509 -req -in " + d + name + ".csr -CA " + d + "ca.pem -CAkey " + d + "ca.key " +
            "-CAcreateserial -days 2 -sha256 -extfile " + ext + " -out " + d + name + ".pem");
    };
    run(key + "-x509 -days 2 -subj /CN=brimlock-test-ca -keyout " + d + "ca.key -out " + d + "ca.pem");
    serverCert("server", "IP:127.0.0.1,DNS:localhost");
    serverCert("other", "DNS:other.invalid");
    run(key + "-x509 -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + d + "self.key -out " +
        d + "self.pem");
    return TestCertificates{d + "ca.pem",    d + "server.pem", d + "server.key", d + "other.pem",
                            d + "other.key", d + "self.pem",   d + "self.key"};
}

}  // namespace

namespace {

// The certificates' folder, removed when the test program ends.
struct CertificateFolder {
    TestCertificates certificates = makeCertificates();
    ~CertificateFolder() {
        std::error_code ignored;
        fs::remove_all(fs::path(certificates.caFile).parent_path(), ignored);
    }
};

}  // namespace

const TestCertificates& testCertificates() {
    static const CertificateFolder folder;
    return folder.certificates;
}
