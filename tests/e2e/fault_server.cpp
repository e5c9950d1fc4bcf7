#include "e2e/fault_server.h"
#include "support/json_document.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

// SO_REUSEADDR only: the port is bound again while the connections of the last
// run wait in TIME_WAIT. SO_REUSEPORT would let the server of a test running beside
// this one listen on the same port, and the kernel would hand each of them the
// other's agent's connections.
void reuseAddress(socket_t socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// A socket bound to 127.0.0.1:port that does not listen: the port stays this
// server's, and a connection to it is refused. -1 when it cannot be bound.
int reservePort(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return -1;
    reuseAddress(socket);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(socket);
        return -1;
    }
    return socket;
}

void waitUntilRunning(const httplib::Server& server) {
    for (int i = 0; i < 5000 && !server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

FaultServer::FaultServer(const std::string& upstream) {
    const size_t colon = upstream.rfind(':');
    upstreamHost_ = upstream.substr(0, colon);
    upstreamPort_ = std::stoi(upstream.substr(colon + 1));
    listen(0);
    if (port_ <= 0) throw std::runtime_error("the fault server could not bind to 127.0.0.1");
}

FaultServer::~FaultServer() {
    stop();
    if (reserved_ >= 0) close(reserved_);
}

std::string FaultServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void FaultServer::listen(int port) {
    server_ = std::make_unique<httplib::Server>();
    server_->set_socket_options(reuseAddress);
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    if (port == 0) port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0 || (port != 0 && !server_->bind_to_port("127.0.0.1", port))) {
        server_.reset();
        return;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    waitUntilRunning(*server_);
}

void FaultServer::stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

void FaultServer::goDown() {
    stop();
    // Held while down, so that no other server takes the port meanwhile.
    if (reserved_ < 0) reserved_ = reservePort(port_);
}

bool FaultServer::comeBack() {
    stop();
    if (reserved_ >= 0) close(reserved_);
    reserved_ = -1;
    listen(port_);
    return server_ != nullptr && server_->is_running();
}

void FaultServer::queueCheckModules(const std::vector<Answer>& answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.insert(queued_.end(), answers.begin(), answers.end());
}

std::vector<Json::Value> FaultServer::checkModulesPayloads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return payloads_;
}

void FaultServer::handle(const httplib::Request& request, httplib::Response& response) {
    Answer answer;
    if (request.method == "POST") {
        const Json::Value envelope = parseJsonDocument(request.body);
        if (envelope["interface"]["interfaceName"].asString() == "CheckModules") {
            std::lock_guard<std::mutex> lock(mutex_);
            payloads_.push_back(envelope["interface"]["para"]);
            if (!queued_.empty()) {
                answer = queued_.front();
                queued_.pop_front();
            }
        }
    }
    if (answer) {
        answer(request, response);
    } else {
        passOn(request, response);
    }
}

void FaultServer::passOn(const httplib::Request& request, httplib::Response& response) const {
    httplib::Client client(upstreamHost_, upstreamPort_);
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    const std::string contentType = request.has_header("Content-Type") ? request.get_header_value("Content-Type")
                                                                       : "application/json";
    httplib::Result result = request.method == "POST" ? client.Post(request.target, request.body, contentType)
                                                      : client.Get(request.target);
    if (!result) {
        response.status = 502;
        response.set_content("the development server did not answer", "text/plain");
        return;
    }
    response.status = result->status;
    const std::string type = result->has_header("Content-Type") ? result->get_header_value("Content-Type")
                                                                : "application/json";
    response.set_content(result->body, type);
}

FaultServer::Answer FaultServer::body(int status, const std::string& contentType, const std::string& text) {
    return [status, contentType, text](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(text, contentType);
    };
}

FaultServer::Answer FaultServer::cutShort(const std::string& text, size_t sentBytes) {
    const std::string head = text.substr(0, sentBytes);
    return [head, declared = text.size()](const httplib::Request&, httplib::Response& response) {
        // The provider's false after the head makes the server close the connection.
        response.set_content_provider(declared, "application/json",
                                      [head](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset >= head.size()) return false;
                                          return sink.write(head.data() + offset, head.size() - offset);
                                      });
    };
}

ResettingServer::ResettingServer(size_t declared, size_t sent) {
    head_ = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(declared) +
            "\r\n\r\n" + std::string(sent, 'p');
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the resetting server could not listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ResettingServer::~ResettingServer() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    close(listener_);
}

std::string ResettingServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ResettingServer::serve() {
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) continue;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        answer(connection);
        ++requests_;
        // A linger time of zero makes close send a reset, dropping what is unsent.
        linger abort{1, 0};
        setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(connection);
    }
}

void ResettingServer::answer(int connection) const {
    // The request first, up to the end of its head (bounded in time and size).
    std::string request;
    char block[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd ready{connection, POLLIN, 0};
        if (poll(&ready, 1, 5000) <= 0) return;
        const ssize_t got = recv(connection, block, sizeof block, 0);
        if (got <= 0) return;
        request.append(block, static_cast<size_t>(got));
    }
    for (size_t at = 0; at < head_.size();) {
        const ssize_t put = send(connection, head_.data() + at, head_.size() - at, MSG_NOSIGNAL);
        if (put <= 0) return;
        at += static_cast<size_t>(put);
    }
}
