// Time of one CheckModules exchange against the number of entries in the answer.
// A loopback server in this process answers every envelope with N entries of
// status 0 (watch only, so nothing is installed) and serves the instance uuid; the
// real checkModules posts, parses the answer and rebuilds the watch list. Nothing
// touches the disk but the log: every module reads as having no marker.
//
// usage: check_modules_bench [--sizes 1,100,10000] [--runs 9] [--workdir DIR]
// Prints one line per size: N, the median time of one exchange, the time per
// entry, and the sizes of the request and the answer.

#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/check_modules.h"
#include "platform/files.h"
#include "platform/system_info.h"

namespace {

// Every module is absent and nothing is carried out: the exchange alone is timed.
class WatchOnlyActions : public ModuleActions {
public:
    int hasMarker(const std::string&) override { return 0; }
    int installModule(const ModuleInfo&, const std::vector<ModulePlace>&) override { return 0; }
    int uninstallModule(const std::string&) override { return 0; }
    void sendLogs(const ModuleInfo&, int32_t) override {}
};

// The answer is made once per size, so the server's share of the time is sending.
std::string answerWithEntries(size_t count) {
    std::ostringstream out;
    out << "{\"returnCode\":0,\"returnData\":[";
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) out << ',';
        out << "{\"status\":0,\"moduleId\":" << 1000 + i << ",\"fileId\":" << i << ",\"name\":\"module-" << i
            << "\",\"uri\":\"http://127.0.0.1:9/packages/module-" << i
            << ".pkg\",\"md5\":\"0123456789abcdef0123456789abcdef\",\"installPath\":\"/opt/modules/module-" << i
            << "\"}";
    }
    out << "]}\n";
    return out.str();
}

std::vector<size_t> parseSizes(const std::string& text) {
    std::vector<size_t> sizes;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) sizes.push_back(std::strtoul(item.c_str(), nullptr, 10));
    return sizes;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int usage() {
    std::fprintf(stderr, "usage: check_modules_bench [--sizes 1,100,10000] [--runs 9] [--workdir DIR]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> sizes = {1, 100, 10000};
    int runs = 9;
    std::string workdir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        if (arg == "--sizes") {
            sizes = parseSizes(argv[++i]);
        } else if (arg == "--runs") {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--workdir") {
            workdir = argv[++i];
        } else {
            return usage();
        }
    }
    if (sizes.empty() || runs < 1) return usage();
    if (!workdir.empty() && !platform::setWorkingDirectory(workdir)) {
        std::fprintf(stderr, "check_modules_bench: cannot enter %s\n", workdir.c_str());
        return 2;
    }
    platform::createDirectory(".\\logs");

    std::mutex answerLock;
    auto answer = std::make_shared<const std::string>();
    std::atomic<size_t> lastRequestBytes{0};
    httplib::Server server;
    server.Get("/latest/meta-data/uuid", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("bench-instance-uuid", "text/plain");
    });
    server.Post(R"(/.*)", [&](const httplib::Request& request, httplib::Response& response) {
        lastRequestBytes = request.body.size();
        std::shared_ptr<const std::string> body;
        {
            std::lock_guard<std::mutex> hold(answerLock);
            body = answer;
        }
        response.set_content(*body, "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "check_modules_bench: cannot listen on 127.0.0.1\n");
        return 1;
    }
    // The socket listens from bind on, so a request made before the thread accepts
    // waits in the backlog.
    std::thread serving([&] { server.listen_after_bind(); });

    curl_global_init(CURL_GLOBAL_ALL);
    ClientSettings settings;
    settings.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    settings.reportUrl = settings.url;
    settings.metadataHost = "127.0.0.1:" + std::to_string(port);
    settings.password = "bench-password";
    settings.transfer.timeout = 60;
    WatchOnlyActions actions;

    int failures = 0;
    std::printf("%8s %12s %14s %14s %14s\n", "entries", "median ms", "us per entry", "request bytes", "answer bytes");
    for (size_t count : sizes) {
        {
            std::lock_guard<std::mutex> hold(answerLock);
            answer = std::make_shared<const std::string>(answerWithEntries(count));
        }
        // The first exchange fills the watch list, so every timed request names all
        // N modules as the agent's next request would.
        std::vector<ModuleInfo> watchList;
        if (checkModules(settings, watchList, actions) != 0 || watchList.size() != count) ++failures;
        std::vector<double> seconds;
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const int result = checkModules(settings, watchList, actions);
            const auto end = std::chrono::steady_clock::now();
            if (result != 0 || watchList.size() != count) ++failures;
            seconds.push_back(std::chrono::duration<double>(end - start).count());
        }
        const double m = median(seconds);
        std::printf("%8zu %12.3f %14.3f %14zu %14zu\n", count, m * 1e3, m * 1e6 / static_cast<double>(count),
                    lastRequestBytes.load(), answer->size());
        std::fflush(stdout);
    }
    server.stop();
    serving.join();
    curl_global_cleanup();
    if (failures != 0) {
        std::fprintf(stderr, "check_modules_bench: %d exchanges failed or lost entries\n", failures);
        return 1;
    }
    return 0;
}
