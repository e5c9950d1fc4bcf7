#pragma once
// The read-only words: `status` shows the agent's status.json for a person, and
// `version` prints the version. Neither starts the agent or contacts any host.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/detached_process.h"

// Exit codes of `status`.
enum StatusExit {
    kStatusHealthy = 0,    // the agent that wrote the file runs, and its last poll succeeded and
                           // an install runs, an update of the agent waits for its commit before
                           // its deadline, or the later of the poll and the last install's end
                           // is at most two poll periods old
    kStatusUnhealthy = 1,  // the agent does not run, refuses every install (other users can
                           // change its own files), or the poll failed, is older, has not
                           // happened yet, or the file is unreadable
    kStatusNoFile = 3,     // there is no status.json beside the executable
};

// Whether the process a status document names still runs (platform::isProcessRunning
// outside the tests).
using ProcessCheck = std::function<bool(const platform::ProcessRecord&)>;

// Reads status.json from the executable's folder, prints it on standard output and
// returns the exit code.
int runStatusCommand();

// The report for a status document read at `now` (seconds since 1970), and its exit
// code; kStatusUnhealthy with one line for a text that is not a status document. The
// agent counts as running when `runs` says so for the process the document names
// (pid, processStart, boot): a file stays fresh for a while after its writer died.
int describeStatus(const std::string& document, int64_t now, std::string& report,
                   const ProcessCheck& runs = platform::isProcessRunning);

// "pvBrimlock VERSION" and a line feed on standard output.
void printVersion();
