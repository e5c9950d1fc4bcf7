#include "recorder.h"

#include "json_text.h"

#include <chrono>
#include <ctime>

namespace {

std::mutex timeMutex;  // std::gmtime shares one result buffer

}  // namespace

std::string utcNow(int64_t* unixSeconds) {
    using namespace std::chrono;
    system_clock::time_point now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    if (unixSeconds != nullptr) *unixSeconds = static_cast<int64_t>(seconds);
    long long millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    char text[40] = {};
    {
        std::lock_guard<std::mutex> lock(timeMutex);
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&seconds));
    }
    char withMillis[48];
    std::snprintf(withMillis, sizeof withMillis, "%s.%03lldZ", text, millis);
    return withMillis;
}

Recorder::~Recorder() {
    if (record_ != nullptr) std::fclose(record_);
}

bool Recorder::openRecord(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) {
        error = "cannot open the record file " + path;
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (record_ != nullptr) std::fclose(record_);
    record_ = file;
    return true;
}

void Recorder::report(const std::string& line, Json::Value entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t seconds = 0;
    std::string time = utcNow(&seconds);
    std::fprintf(stdout, "[%s] %s\n", time.c_str(), line.c_str());
    std::fflush(stdout);
    if (record_ != nullptr) {
        entry["time"] = time;
        entry["unixTime"] = Json::Int64(seconds);
        std::string text = compactJson(entry) + "\n";
        std::fwrite(text.data(), 1, text.size(), record_);
        std::fflush(record_);
    }
}

void Recorder::printPlain(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}
