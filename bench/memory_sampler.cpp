// Samples the memory of a running process from /proc every few milliseconds and
// prints the lowest, median and highest figure of what it saw:
//   rss      VmRSS of /proc/PID/status: every page mapped in, shared library pages too
//   private  Private_Clean + Private_Dirty of /proc/PID/smaps_rollup: the pages no
//            other process shares, which is what each more host of a fleet pays
//   dirty    Private_Dirty alone: unlike the clean private pages it does not depend
//            on which other processes map the same library files
//   hwm      VmHWM at the last sample: the kernel's own peak of rss, which misses
//            nothing between samples (reset it with `echo 5 > /proc/PID/clear_refs`)
//
// usage: memory_sampler PID [--every MS] [--for MS | --until-file PATH] [--timeout MS]
// Stops after --for milliseconds, once PATH exists, at --timeout (default 600000),
// or when the process ends. Output: one "name=value" per line, sizes in KiB.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Sample {
    long rss = -1;
    long hwm = -1;
    long privateKib = -1;
    long dirtyKib = -1;
};

// The "name: value kB" lines of a /proc file as name to value; empty when the file
// cannot be read.
std::map<std::string, long> readKibLines(const std::string& path) {
    std::map<std::string, long> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        values[line.substr(0, colon)] = std::strtol(line.c_str() + colon + 1, nullptr, 10);
    }
    return values;
}

long valueOf(const std::map<std::string, long>& values, const char* name) {
    const auto found = values.find(name);
    return found == values.end() ? -1 : found->second;
}

bool takeSample(const std::string& pid, Sample& sample) {
    const std::string base = "/proc/" + pid + "/";
    const auto status = readKibLines(base + "status");
    const auto rollup = readKibLines(base + "smaps_rollup");
    sample.rss = valueOf(status, "VmRSS");
    sample.hwm = valueOf(status, "VmHWM");
    const long clean = valueOf(rollup, "Private_Clean");
    sample.dirtyKib = valueOf(rollup, "Private_Dirty");
    sample.privateKib = clean < 0 || sample.dirtyKib < 0 ? -1 : clean + sample.dirtyKib;
    return sample.rss >= 0 && sample.hwm >= 0 && sample.privateKib >= 0;
}

void printFigures(const char* name, std::vector<long> values) {
    std::sort(values.begin(), values.end());
    std::printf("%s_min=%ld\n%s_median=%ld\n%s_max=%ld\n", name, values.front(), name, values[values.size() / 2], name,
                values.back());
}

int usage() {
    std::fprintf(stderr, "usage: memory_sampler PID [--every MS] [--for MS | --until-file PATH] [--timeout MS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string pid = argv[1];
    long everyMs = 5;
    long forMs = -1;
    long timeoutMs = 600000;
    std::string untilFile;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--every") {
            everyMs = std::atol(value.c_str());
        } else if (arg == "--for") {
            forMs = std::atol(value.c_str());
        } else if (arg == "--until-file") {
            untilFile = value;
        } else if (arg == "--timeout") {
            timeoutMs = std::atol(value.c_str());
        } else {
            return usage();
        }
    }
    if (everyMs < 1 || (forMs < 0 && untilFile.empty())) return usage();

    const auto start = std::chrono::steady_clock::now();
    const auto elapsedMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<long> rss;
    std::vector<long> privateKib;
    std::vector<long> dirtyKib;
    Sample last;
    const char* ended = "time";
    for (;;) {
        Sample sample;
        if (!takeSample(pid, sample)) {
            ended = "process ended";
            break;
        }
        rss.push_back(sample.rss);
        privateKib.push_back(sample.privateKib);
        dirtyKib.push_back(sample.dirtyKib);
        last = sample;
        std::error_code ec;
        if (!untilFile.empty() && std::filesystem::exists(untilFile, ec)) {
            ended = "file";
            break;
        }
        if (forMs >= 0 && elapsedMs() >= forMs) break;
        if (elapsedMs() >= timeoutMs) {
            ended = "timeout";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
    }
    if (rss.empty()) {
        std::fprintf(stderr, "memory_sampler: no sample of process %s\n", pid.c_str());
        return 1;
    }
    std::printf("samples=%zu\nmilliseconds=%lld\nended=%s\n", rss.size(), static_cast<long long>(elapsedMs()), ended);
    printFigures("rss", rss);
    printFigures("private", privateKib);
    printFigures("dirty", dirtyKib);
    std::printf("hwm=%ld\n", last.hwm);
    return std::string(ended) == "timeout" ? 1 : 0;
}
