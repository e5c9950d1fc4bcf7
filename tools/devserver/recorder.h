#pragma once
// Where the server tells what it received: one readable line per request on
// standard output and, optionally, one JSON object per line in a record file.
// Both are flushed after every line, so a test can read them while the server runs.

#include <json/json.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class Recorder {
public:
    Recorder() = default;
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Opens the record file for appending; false with `error` set on failure.
    bool openRecord(const std::string& path, std::string& error);

    // Prints "[time] line" on standard output and, with a record file, appends
    // `entry` with "time" (the same UTC time) and "unixTime" (seconds since
    // 1970) as one JSON line. The
    // caller leaves secrets out of both.
    void report(const std::string& line, Json::Value entry);

    // Prints a line on standard output as it stands (the "listening on" line).
    void printPlain(const std::string& line);

private:
    std::mutex mutex_;
    std::FILE* record_ = nullptr;
};

// UTC time of now as "2024-05-01T12:00:00.123Z"; also stores the whole seconds
// since 1970 when asked to.
std::string utcNow(int64_t* unixSeconds = nullptr);
