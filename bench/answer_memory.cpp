// Peak memory of one exchange whose answer has a given shape and size. A child
// process serves the answer on 127.0.0.1 (so its copy of the body is not counted);
// this process runs the real checkModules (or sendLogs) once and reports how far
// its resident set rose above where it stood just before the exchange (VmHWM,
// reset through /proc/self/clear_refs).
//
// usage: answer_memory [--shapes zeros,nulls,...] [--mib 64] [--exchange check|send|agent]
//                      [--workdir DIR]
// Prints one line per shape: the answer's size, the exchange's result, the watch
// list it left, and the peak above the level before it in MiB. `agent` runs the
// Agent's own poll and then writes status.json, as an iteration does.

#include <curl/curl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "client/check_modules.h"
#include "client/send_logs.h"
#include "platform/files.h"
#include "platform/system_info.h"

namespace {

class WatchOnlyActions : public ModuleActions {
public:
    int hasMarker(const std::string&) override { return 0; }
    int installModule(const ModuleInfo&, const std::vector<ModulePlace>&) override { return 0; }
    int uninstallModule(const std::string&) override { return 0; }
    void sendLogs(const ModuleInfo&, int32_t) override {}
};

std::string realEntry(size_t i) {
    std::ostringstream out;
    out << "{\"status\":0,\"moduleId\":" << 1000 + i << ",\"fileId\":" << i << ",\"name\":\"module-" << i
        << "\",\"uri\":\"http://127.0.0.1:9/packages/module-" << i
        << ".pkg\",\"md5\":\"0123456789abcdef0123456789abcdef\",\"installPath\":\"/opt/modules/module-" << i << "\"}";
    return out.str();
}

// An answer of about `bytes` bytes whose returnData repeats `item` as often as fits.
std::string repeated(const std::string& item, size_t bytes) {
    const std::string head = "{\"returnCode\":0,\"returnData\":[";
    const std::string tail = "]}\n";
    std::string out = head;
    out.reserve(bytes + item.size() + tail.size());
    while (out.size() + item.size() + 1 + tail.size() <= bytes) {
        if (out.size() != head.size()) out += ',';
        out += item;
    }
    return out + tail;
}

// One entry whose text member fills the answer: `fill` repeated.
std::string oneLongText(const std::string& prefix, char fill, size_t bytes) {
    const std::string head = "{\"returnCode\":0,\"returnData\":[{" + prefix + "\"name\":\"";
    const std::string tail = "\"}]}\n";
    std::string out = head;
    out.append(bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0, fill);
    return out + tail;
}

// Entries of nested objects, four levels deep.
const char* const kDeep = "{\"a\":{\"b\":{\"c\":{\"d\":{}}}},\"e\":[[[[0]]]]}";

bool makeAnswer(const std::string& shape, size_t bytes, std::string& answer) {
    if (shape == "zeros") {
        answer = repeated("0", bytes);
    } else if (shape == "nulls") {
        answer = repeated("null", bytes);
    } else if (shape == "objects") {
        answer = repeated("{}", bytes);
    } else if (shape == "deep") {
        answer = repeated(kDeep, bytes);
    } else if (shape == "string") {
        answer = oneLongText("\"status\":0,", 'x', bytes);
    } else if (shape == "controls") {
        // Status 2 is logged with the entry as JSON: each control byte becomes \u00XX.
        answer = oneLongText("\"status\":2,", '\x01', bytes);
    } else if (shape == "ctlnames") {
        // The most entries taken, each watched under a name and a path of about 370
        // raw control bytes (the reader takes them): every byte shows as \xNN in the
        // texts the agent keeps of them. About 16 MiB, just within the answer's cap.
        const std::string name(370, '\x01');
        const std::string path = "/" + std::string(360, '\x01');
        answer = "{\"returnCode\":0,\"returnData\":[";
        for (size_t i = 0; i < kMaxModuleEntries; ++i) {
            answer += (i == 0 ? "" : ",") + std::string("{\"status\":0,\"moduleId\":") + std::to_string(1000 + i) +
                      ",\"fileId\":1,\"name\":\"" + name + "\",\"installPath\":\"" + path + "\"}";
        }
        answer += "]}\n";
    } else if (shape == "real10000") {
        answer = "{\"returnCode\":0,\"returnData\":[";
        for (size_t i = 0; i < 10000; ++i) answer += (i == 0 ? "" : ",") + realEntry(i);
        answer += "]}\n";
    } else {
        return false;
    }
    return true;
}

long statusKib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
        }
    }
    return -1;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Serves the answer in a child process; returns its pid and the port, 0 on failure.
pid_t serve(const std::string& answer, int& port) {
    int ready[2];
    if (pipe(ready) != 0) return 0;
    pid_t child = fork();
    if (child < 0) return 0;
    if (child == 0) {
        close(ready[0]);
        httplib::Server server;
        server.Get("/latest/meta-data/uuid", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("bench-instance-uuid", "text/plain");
        });
        server.Post("/warm", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("{}", "application/json");
        });
        server.Post("/answer", [&answer](const httplib::Request&, httplib::Response& response) {
            response.set_content(answer, "application/json");
        });
        int bound = server.bind_to_any_port("127.0.0.1");
        if (write(ready[1], &bound, sizeof bound) != sizeof bound) _exit(1);
        close(ready[1]);
        server.listen_after_bind();
        _exit(0);
    }
    close(ready[1]);
    port = 0;
    if (read(ready[0], &port, sizeof port) != sizeof port || port <= 0) port = 0;
    close(ready[0]);
    return child;
}

// Serves the answer from a child, runs one exchange and prints its line; the exit status.
int measureOne(const std::string& shape, const std::string& exchange, std::string& answer) {
    curl_global_init(CURL_GLOBAL_ALL);
    int port = 0;
    pid_t server = serve(answer, port);
    const double answerMib = static_cast<double>(answer.size()) / (1024.0 * 1024.0);
    std::string().swap(answer);
    if (server == 0 || port == 0) {
        std::fprintf(stderr, "answer_memory: cannot start the server\n");
        return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    ClientSettings settings;
    settings.url = base + "/answer";
    settings.reportUrl = base + "/warm";
    settings.metadataHost = "127.0.0.1:" + std::to_string(port);
    settings.password = "bench-password";
    settings.transfer.timeout = 300;
    WatchOnlyActions actions;
    std::vector<ModuleInfo> watchList;
    // The uuid and the libraries' first-use allocations come before the measurement.
    sendLogs(settings, ModuleInfo{}, 0);

    if (exchange == "send") settings.reportUrl = settings.url;
    resetPeak();
    const long before = statusKib("VmRSS");
    int result = 0;
    size_t watched = 0;
    if (exchange == "check") {
        result = checkModules(settings, watchList, actions);
        watched = watchList.size();
    } else if (exchange == "agent") {
        AgentSettings agentSettings;
        agentSettings.client = settings;
        Agent agent(agentSettings);
        result = agent.checkModules();
        agent.writeStatus();
        watched = agent.watchList().size();
    } else {
        sendLogs(settings, ModuleInfo{}, 0);
    }
    const long peak = statusKib("VmHWM");
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::printf("%-10s %-6s %12.2f %7d %12zu %14.2f\n", shape.c_str(), exchange.c_str(), answerMib, result, watched,
                static_cast<double>(peak - before) / 1024.0);
    std::fflush(stdout);
    return before < 0 || peak < 0 ? 1 : 0;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> items;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) items.push_back(item);
    return items;
}

int usage() {
    std::fprintf(
        stderr,
        "usage: answer_memory [--shapes zeros,nulls,objects,deep,string,controls,ctlnames,real10000] [--mib 64]"
        " [--exchange check|send|agent] [--workdir DIR]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> shapes = split("zeros,nulls,objects,deep,string,controls,real10000");
    double mib = 64;
    std::string exchange = "check";
    std::string workdir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        if (arg == "--shapes") {
            shapes = split(argv[++i]);
        } else if (arg == "--mib") {
            mib = std::atof(argv[++i]);
        } else if (arg == "--exchange") {
            exchange = argv[++i];
        } else if (arg == "--workdir") {
            workdir = argv[++i];
        } else {
            return usage();
        }
    }
    if (shapes.empty() || mib <= 0 || (exchange != "check" && exchange != "send" && exchange != "agent"))
        return usage();
    if (!workdir.empty() && !platform::setWorkingDirectory(workdir)) {
        std::fprintf(stderr, "answer_memory: cannot enter %s\n", workdir.c_str());
        return 2;
    }
    platform::createDirectory(".\\logs");

    const size_t bytes = static_cast<size_t>(mib * 1024 * 1024);
    std::printf("%-10s %-6s %12s %7s %12s %14s\n", "shape", "answer", "answer MiB", "result", "watch list",
                "peak +MiB");
    int failures = 0;
    for (const std::string& shape : shapes) {
        std::string answer;
        if (!makeAnswer(shape, bytes, answer)) return usage();
        // Each shape is measured in a fresh process: pages that one exchange freed
        // but kept would hide the next one's peak.
        std::fflush(stdout);
        pid_t measurer = fork();
        if (measurer < 0) return 1;
        if (measurer == 0) _exit(measureOne(shape, exchange, answer));
        int status = 0;
        waitpid(measurer, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
