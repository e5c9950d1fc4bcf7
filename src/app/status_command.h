#pragma once
// The read-only words: `status` shows the agent's status.json for a person, and
// `version` prints the version. Neither starts the agent or contacts any host.

#include <cstdint>
#include <string>

// Exit codes of `status`.
enum StatusExit {
    kStatusHealthy = 0,     // the last poll succeeded, and an install runs or the later of the poll
                            // and the last install's end is at most two poll periods old
    kStatusUnhealthy = 1,   // it failed, is older, has not happened yet, or the file is unreadable
    kStatusNoFile = 3,      // there is no status.json beside the executable
};

// Reads status.json from the executable's folder, prints it on standard output and
// returns the exit code.
int runStatusCommand();

// The report for a status document read at `now` (seconds since 1970), and its exit
// code; kStatusUnhealthy with one line for a text that is not a status document.
int describeStatus(const std::string& document, int64_t now, std::string& report);

// "pvBrimlock VERSION" and a line feed on standard output.
void printVersion();
