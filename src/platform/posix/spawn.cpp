#include "platform/posix/spawn.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX has the program declare it

namespace platform::posix {
namespace {

// The highest descriptor a child may have to mark when close_range is missing,
// read before the fork (getrlimit is not async-signal-safe everywhere).
int highestDescriptor() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 65536) {
        return 65536;
    }
    return static_cast<int>(limit.rlim_cur);
}

// The paths to try for the program, in order, made before the fork: the child may
// not allocate.
std::vector<std::string> candidatePaths(const std::string& program, bool searchPath) {
    if (!searchPath || program.find('/') != std::string::npos) return {program};
    const char* variable = std::getenv("PATH");
    const std::string path = variable != nullptr ? variable : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find(':', start);
        const std::string directory = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        candidates.push_back(directory.empty() ? program : directory + "/" + program);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return candidates;
}

// Everything the child needs, laid out before the fork.
struct ChildPlan {
    const SpawnOptions* options = nullptr;
    std::vector<char*> argv;
    std::vector<const char*> candidates;
    int highest = 0;
    int report = -1;      // the write end of the exec failure pipe
    int go = -1;          // the read end of the release pipe, or -1 without one
    int release = -1;     // its write end, which the child must not hold
    int outputPipe = -1;  // the write end of the output pipe, or -1
};

// Makes `fd` the child's descriptor `target`, inherited across the exec.
bool placeDescriptor(int fd, int target) {
    if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
    return dup2(fd, target) == target;
}

bool setStream(SpawnOptions::Stream stream, int target, int pipeEnd) {
    if (stream == SpawnOptions::Stream::Inherit) return true;
    if (stream == SpawnOptions::Stream::Pipe) return placeDescriptor(pipeEnd, target);
    const int null = open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
    if (null < 0) return false;
    const bool placed = placeDescriptor(null, target);
    if (null != target) close(null);
    return placed;
}

// Tries each candidate as posix_spawnp does: a missing or unreachable file moves
// on to the next, a refused one is remembered, any other error ends the search.
int execCandidates(const ChildPlan& plan) {
    bool refused = false;
    int error = ENOENT;
    for (const char* candidate : plan.candidates) {
        execve(candidate, plan.argv.data(), environ);
        error = errno;
        if (error == EACCES) {
            refused = true;
        } else if (error != ENOENT && error != ESTALE && error != ENOTDIR && error != ENODEV && error != ETIMEDOUT) {
            return error;
        }
    }
    return refused ? EACCES : error;
}

// The child after the fork. Async-signal-safe calls only: the agent has other
// threads. A step that fails reports its errno through the report pipe.
[[noreturn]] void runChild(const ChildPlan& plan) {
    const SpawnOptions& options = *plan.options;
    // Otherwise the agent's death would not end the wait for the release below.
    if (plan.release >= 0) close(plan.release);
    int error = 0;
    if (options.place == SpawnOptions::Place::OwnGroup && setpgid(0, 0) != 0) error = errno;
    if (error == 0 && options.place == SpawnOptions::Place::OwnSession && setsid() < 0) error = errno;
    if (error == 0 && options.childSubreaper) prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    if (error == 0 && !setStream(options.input, 0, -1)) error = errno;
    if (error == 0 && !setStream(options.output, 1, plan.outputPipe)) error = errno;
    if (error == 0 && !setStream(options.error, 2, -1)) error = errno;
    if (error == 0) {
        // Marked rather than closed: the report pipe must stay open up to the exec.
        if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd < plan.highest; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (int number = 1; number < NSIG; ++number) sigaction(number, &standard, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (plan.go >= 0) {
            char byte = 0;
            ssize_t got = 0;
            do {
                got = read(plan.go, &byte, 1);
            } while (got < 0 && errno == EINTR);
            if (got != 1) _exit(127);  // the agent ended before it let the program run
        }
        error = execCandidates(plan);
    }
    (void)!write(plan.report, &error, sizeof error);
    _exit(127);
}

void closeBoth(int (&ends)[2]) {
    for (int& end : ends) {
        if (end >= 0) close(end);
        end = -1;
    }
}

}  // namespace

int spawnProgram(const SpawnOptions& options, Spawned& spawned) {
    spawned = Spawned();
    if (options.arguments.empty()) return EINVAL;
    std::vector<std::string> words = options.arguments;
    const std::vector<std::string> paths = candidatePaths(words[0], options.searchPath);
    ChildPlan plan;
    plan.options = &options;
    for (std::string& word : words) plan.argv.push_back(word.data());
    plan.argv.push_back(nullptr);
    for (const std::string& path : paths) plan.candidates.push_back(path.c_str());
    plan.highest = highestDescriptor();

    // The child tells a failed start through `report`, which the exec closes; it
    // waits for one byte through `go` while beforeExec runs.
    int report[2] = {-1, -1};
    int go[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    if ((options.beforeExec && pipe2(go, O_CLOEXEC) != 0) ||
        (options.output == SpawnOptions::Stream::Pipe && pipe2(output, O_CLOEXEC) != 0)) {
        const int error = errno;
        closeBoth(report);
        closeBoth(go);
        closeBoth(output);
        return error;
    }
    plan.report = report[1];
    plan.go = go[0];
    plan.release = go[1];
    plan.outputPipe = output[1];

    // No handler of the agent may run in the child before its dispositions are reset.
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = fork();
    if (pid == 0) runChild(plan);
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(report[1]);
    if (go[0] >= 0) close(go[0]);
    if (output[1] >= 0) close(output[1]);
    if (pid < 0) {
        close(report[0]);
        if (go[1] >= 0) close(go[1]);
        if (output[0] >= 0) close(output[0]);
        return forkError;
    }
    // Also here, so that the group exists before anything signals it.
    if (options.place == SpawnOptions::Place::OwnGroup) setpgid(pid, pid);
    if (options.beforeExec) {
        options.beforeExec(pid);
        const char byte = 1;
        (void)!write(go[1], &byte, 1);
        close(go[1]);
    }
    int error = 0;
    ssize_t got = 0;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        waitForChild(pid, status);
        if (output[0] >= 0) close(output[0]);
        return error;
    }
    spawned.pid = pid;
    spawned.outputPipe = output[0];
    return 0;
}

int waitForChild(pid_t pid, int& status) {
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace platform::posix
