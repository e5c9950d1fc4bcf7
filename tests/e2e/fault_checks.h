#pragma once
// Small helpers of the fault tests: modules laid out by the test, what a poll
// names, and what the agent left running.

#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/proc_file.h"

// A trystart script that says the module is running and counts its probes.
inline const char* const kRunningProbe =
    "here=$(cd \"$(dirname \"$0\")/..\" && pwd)\necho probe >> \"$here/probes\"\nexit 1\n";

// The moduleIds a CheckModules payload lists as installed.
inline std::vector<int> installedOf(const Json::Value& payload) {
    std::vector<int> out;
    for (const Json::Value& id : payload["installed"]) out.push_back(id.asInt());
    return out;
}

inline size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// True while the process exists and is not a zombie (a killed orphan may wait for
// a reaper that never comes in a container).
inline bool processAlive(int pid) {
    const char state = readProcessStat(pid).state;
    return state != 'Z' && state != 'X' && state != '?';
}

// The whole-number words of a file, in order (the pids a script wrote).
inline std::vector<int> numbersIn(const std::filesystem::path& file) {
    std::vector<int> out;
    std::ifstream in(file);
    for (int n = 0; in >> n;) out.push_back(n);
    return out;
}

// The agent's peak resident memory in KiB, from /proc; 0 when it cannot be read.
inline long peakMemoryKib(int pid) {
    std::istringstream status(readProcFile("/proc/" + std::to_string(pid) + "/status"));
    std::string word;
    while (status >> word) {
        if (word == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

// Built with AddressSanitizer: its realloc always copies, so an answer that grows
// by one reallocation per received block costs time quadratic in its size.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif
#else
inline constexpr bool kSanitizerBuild = false;
#endif

class FaultE2eTest : public AgentE2eTest {
protected:
    // Waits until the agent's log holds the text at least `count` times.
    bool waitForLog(const std::string& text, size_t count = 1,
                    std::chrono::seconds limit = std::chrono::seconds(60)) const {
        return waitUntil([&] { return countOf(agentLog(), text) >= count; }, limit);
    }
};
