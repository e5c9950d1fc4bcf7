#pragma once
// Background children of the end-to-end tests (the agent, the development server):
// started with their output in files, ended with their process group, and never
// outliving the test process. The only file of these tests that calls the system.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

class ChildProcess {
public:
    struct Options {
        std::vector<std::string> argv;         // argv[0] is the program's path
        std::vector<std::string> environment;  // "NAME=value" added to the test's own
        std::filesystem::path workingDirectory;
        std::filesystem::path outputFile;  // standard output, created or truncated
        std::filesystem::path errorFile;   // standard error, created or truncated
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program in a process group of its own that is killed when the test
    // process dies. False, with error() set, when it could not be started.
    bool start(const Options& options);
    const std::string& error() const { return error_; }
    // The child's process id, or -1 when nothing was started.
    int pid() const { return pid_; }

    // True while the child has not ended (reaps it when it has).
    bool running();

    // The signal (SIGTERM unless given) to the child's group, SIGKILL after the grace
    // time. Returns the exit status, 128 + the signal for a killed child, or -1 when
    // nothing was started.
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000), int signal = SIGTERM);

private:
    int pid_ = -1;
    int status_ = -1;
    std::string error_;
};

// Kills (SIGKILL) every process whose command line names a path below the folder:
// what a module's scripts left running after the agent was stopped.
void killProcessesBelow(const std::filesystem::path& folder);

// Makes the test process the reaper of the orphans below it: a process whose
// parent ends (the agent killed in the middle of a probe, a watcher's starter, a
// daemon that called setsid) becomes the test's child instead of init's, so that
// everything the agent's runs started stays below the test.
void adoptOrphans();

// Kills every process below the test process except the spared ones and theirs,
// as the next start or a reboot ends what a killed agent's run left: each pass
// kills every living one it finds (one started meanwhile among them) until a pass
// finds none, then the test's own zombies among them are reaped. Returns how
// many were killed; bounded by the limit.
int endDescendants(const std::vector<int>& spared, std::chrono::seconds limit = std::chrono::seconds(30));
