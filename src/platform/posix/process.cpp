#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "platform/files.h"
#include "platform/install_step_stop.h"
#include "platform/posix/proc_stat.h"
#include "platform/posix/process_tree.h"
#include "platform/posix/spawn.h"

namespace platform {
namespace {

bool isScript(const std::string& file) {
    if (file.size() < 4) return false;
    std::string extension = file.substr(file.size() - 4);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".bat" || extension == ".cmd";
}

// Blanks separate arguments; a double quote toggles whether blanks do, and is dropped.
std::vector<std::string> splitParameters(const std::string& parameters) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char c : parameters) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// A relative path gets "./" in front: the program is the file the caller tested for,
// never one found on PATH, and a name beginning with '-' is not read as an option.
std::string programPath(const std::string& file) {
    std::string path = nativePath(file);
    return !path.empty() && path[0] == '/' ? path : "./" + path;
}

// Starts the program in a process group of its own, with stdin from /dev/null. The
// program is a child subreaper: what its children leave behind when they end (a
// daemon that forked away and called setsid) becomes its child rather than init's,
// so it stays in the program's tree for as long as the program runs, and a kill at
// the bound or at a stop finds it. `beforeExec` runs in the agent with the child's
// id while the child waits to exec, so that what it records is in place before the
// program can do anything. Returns 0 or the errno of the failed start (exec
// failures included).
int spawn(const std::vector<std::string>& words, pid_t& pid, const std::function<void(pid_t)>& beforeExec) {
    posix::SpawnOptions options;
    options.arguments = words;
    options.input = posix::SpawnOptions::Stream::Null;
    options.place = posix::SpawnOptions::Place::OwnGroup;
    options.childSubreaper = true;
    // Always set: the child waits for the agent's word even when nothing is recorded.
    options.beforeExec = [&beforeExec](pid_t child) {
        if (beforeExec) beforeExec(child);
    };
    posix::Spawned spawned;
    const int error = posix::spawnProgram(options, spawned);
    pid = spawned.pid;
    return error;
}

int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A descriptor that becomes readable when the process ends, or -1 on kernels
// without pidfd (the wait then polls).
int openProcessHandle(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

enum class Wait { Ended, Running, Failed };

// Waits for the child's end until the deadline (monotonic ms; negative: none),
// without reaping it: the pid stays the child's until reap() below. Ended: it has
// ended. Running: the deadline passed. Failed: error set.
// The pauses here are real time on purpose: the replaceable sleep seam records
// only the agent's own pauses.
Wait waitUntil(pid_t pid, int64_t deadline, int& error) {
    const int handle = deadline < 0 ? -1 : openProcessHandle(pid);
    Wait result = Wait::Running;
    for (;;) {
        siginfo_t info{};
        const int options = WEXITED | WNOWAIT | (deadline < 0 ? 0 : WNOHANG);
        if (waitid(P_PID, static_cast<id_t>(pid), &info, options) == 0) {
            if (info.si_pid == pid) {
                result = Wait::Ended;
                break;
            }
        } else if (errno != EINTR) {
            error = errno;
            result = Wait::Failed;
            break;
        }
        if (deadline < 0) continue;
        const int64_t left = deadline - monotonicMs();
        if (left <= 0) break;
        if (handle >= 0) {
            pollfd ready{handle, POLLIN, 0};
            poll(&ready, 1, static_cast<int>(left < INT_MAX ? left : INT_MAX));
        } else {
            const int64_t step = left < 10 ? left : 10;
            timespec pause{0, static_cast<long>(step) * 1000000L};
            nanosleep(&pause, nullptr);
        }
    }
    if (handle >= 0) close(handle);
    return result;
}

// The install step being run, for a stop from another thread: 0 when none, the
// child's pid while it has not been reaped, or kClaimed while the stop is ending
// it. The stop takes the pid over with a compare-and-swap and the runner reaps only
// after taking it back, so a pid that is killed is always still the child's.
constexpr pid_t kClaimed = -1;
std::atomic<pid_t> installStepChild{0};
std::atomic<bool> claimedChildEnded{false};

// Reaps the ended child; an install step's is first taken back from the stop,
// waiting while the stop is still ending its tree.
int reap(pid_t pid, bool installStep) {
    if (installStep && installStepChild.exchange(0) == kClaimed) {
        while (!claimedChildEnded.load()) {
            timespec pause{0, 1000000L};
            nanosleep(&pause, nullptr);
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

void killProcessTreeOf(pid_t pid) { posix::killProcessTree(pid); }

uint32_t exitCodeOf(int status) {
    if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
    return static_cast<uint32_t>(WEXITSTATUS(status));
}

}  // namespace

bool batchFilesRunInCmd() { return false; }

ProgramRun runHidden(const std::string& file, const std::string& parameters, uint32_t timeoutSeconds,
                     const RunOptions& options) {
    std::vector<std::string> words;
    const std::string path = programPath(file);
    if (isScript(file)) words.push_back("/bin/sh");
    words.push_back(path);
    for (std::string& word : splitParameters(parameters)) words.push_back(std::move(word));

    ProgramRun run;
    const bool installStep = options.installStep;
    if (installStep && !installstep::begin()) return installstep::stoppedRun();
    pid_t pid = 0;
    std::function<void(pid_t)> record;
    if (options.started) {
        record = [&options](pid_t child) {
            const pid_t session = getsid(child);
            options.started(ProcessRecord{static_cast<uint64_t>(child), posix::processStartTime(child, false),
                                          static_cast<uint64_t>(session > 0 ? session : 0), currentBootId()});
        };
    }
    if (int error = spawn(words, pid, record); error != 0) {
        run.outcome = ProgramRun::StartFailed;
        run.errorCode = error;
        if (installStep) installstep::startFailed();
        return run;
    }
    if (installStep) {
        installStepChild = pid;
        // A stop that came before the child was published ends it here.
        if (installstep::stopping()) killProcessTreeOf(pid);
    }
    if (options.beforeBoundStarts) options.beforeBoundStarts();
    const int64_t deadline = timeoutSeconds == 0 ? -1 : monotonicMs() + int64_t{timeoutSeconds} * 1000;
    int error = 0;
    const Wait waited = waitUntil(pid, deadline, error);
    if (waited == Wait::Running) {
        // Everything it started goes too: a script's children would otherwise live
        // on unwatched.
        killProcessTreeOf(pid);
    }
    if (waited == Wait::Failed) {
        run.outcome = ProgramRun::WaitFailed;
        run.errorCode = error;
        if (installStep) installStepChild.exchange(0);
    } else {
        const int status = reap(pid, installStep);
        if (waited == Wait::Ended) {
            run.outcome = ProgramRun::Exited;
            run.exitCode = exitCodeOf(status);
        } else {
            run.outcome = ProgramRun::TimedOut;
            run.errorCode = kTimeoutErrorCode;
        }
    }
    return installStep ? installstep::end(run) : run;
}

namespace native {

void endRunningInstallStep() {
    pid_t pid = installStepChild.load();
    while (pid > 0 && !installStepChild.compare_exchange_weak(pid, kClaimed)) {
    }
    if (pid > 0) {
        killProcessTreeOf(pid);
        claimedChildEnded = true;
    }
}

}  // namespace native

std::string currentBootId() {
    const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    char text[64] = {};
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    std::string id;
    for (ssize_t i = 0; i < got && (std::isxdigit(static_cast<unsigned char>(text[i])) || text[i] == '-'); ++i) {
        id += text[i];
    }
    return id;
}

bool endRecordedProgram(const ProcessRecord& record) {
    const pid_t pid = static_cast<pid_t>(record.id);
    // Process 1 is init, and group 1 its own: no record can name them.
    if (pid <= 1 || static_cast<uint64_t>(pid) != record.id || record.startTime == 0) return false;
    // Start times count from boot: in another boot they name other processes.
    const std::string boot = currentBootId();
    if (boot.empty() || record.boot != boot) return false;
    if (posix::processStartTime(pid, false) == record.startTime) {
        killProcessTreeOf(pid);
        return true;
    }
    // The program itself has ended; what it started may still run in its process
    // group, whose id is the program's. While a process holds that id, the group is
    // not the program's: the id was free when it was given out again. A group that
    // lives on in the recorded session is the program's: the id of a group is not
    // given out while the group has members, and only its own members' children
    // enter a session.
    if (posix::processStartTime(pid, false) != 0 || record.session <= 1) return false;
    return posix::killProcessGroupStartedSince(pid, static_cast<pid_t>(record.session), record.startTime) > 0;
}

}  // namespace platform
