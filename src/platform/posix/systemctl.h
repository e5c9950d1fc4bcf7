#pragma once
// Runs systemctl, found on PATH, with the given arguments and waits for it. It
// starts as every program of the backend does (spawn.h): default signals, no
// blocked ones, no descriptor of the agent above 2.

#include <string>
#include <vector>

namespace platform::posix {

struct SystemctlRun {
    int status = -1;     // exit status; 128 + signal number when killed
    int spawnError = 0;  // errno when systemctl could not be started (status stays -1)
    std::string output;  // standard output, when it was asked for
    bool succeeded() const { return spawnError == 0 && status == 0; }
    // The code a failed run leaves for lastError: the spawn errno or the status.
    int errorCode() const { return spawnError != 0 ? spawnError : status; }
};

// Standard error is the caller's, so systemctl's own reason for a failure reaches
// the console; standard output is collected when captureOutput is true.
SystemctlRun runSystemctl(const std::vector<std::string>& arguments, bool captureOutput = false);

}  // namespace platform::posix
