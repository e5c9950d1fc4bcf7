#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <functional>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/files.h"
#include "platform/posix/proc_stat.h"
#include "platform/posix/process_tree.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX has the program declare it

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

// The highest descriptor a child may have to close when close_range is missing,
// read before the fork (getrlimit is not async-signal-safe everywhere).
int highestDescriptor() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 65536) {
        return 65536;
    }
    return static_cast<int>(limit.rlim_cur);
}

// Starts the program in a process group of its own, with stdin from /dev/null, the
// default signal dispositions, an empty signal mask and no inherited descriptors
// above 2. The program is a child subreaper: what its children leave behind when
// they end (a daemon that forked away and called setsid) becomes its child rather
// than init's, so it stays in the program's tree for as long as the program runs,
// and a kill at the bound or at a stop finds it. `beforeExec` runs in the agent
// with the child's id while the child waits to exec, so that what it records is in
// place before the program can do anything; a child whose agent dies meanwhile
// ends without running it. Returns 0 or the errno of the failed start (exec
// failures included).
int spawn(std::vector<std::string>& words, pid_t& pid, const std::function<void(pid_t)>& beforeExec) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int highest = highestDescriptor();

    // The child tells an exec failure through this pipe, which the exec closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    // The agent lets the child go on with one byte through this one.
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return error;
    }
    // No handler of the agent may run in the child before its dispositions are reset.
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid = fork();
    if (pid == 0) {
        // Async-signal-safe calls only: the agent has other threads.
        close(go[1]);
        setpgid(0, 0);
        prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
        const int null = open("/dev/null", O_RDONLY);
        if (null > 0) {
            dup2(null, 0);
            close(null);
        }
        if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd < highest; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (int number = 1; number < NSIG; ++number) sigaction(number, &standard, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        char byte = 0;
        ssize_t got = 0;
        do {
            got = read(go[0], &byte, 1);
        } while (got < 0 && errno == EINTR);
        if (got != 1) _exit(127);  // the agent ended before it let the program run
        execve(argv[0], argv.data(), environ);
        const int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(report[1]);
    close(go[0]);
    if (pid < 0) {
        close(report[0]);
        close(go[1]);
        return forkError;
    }
    // Also here, so that the group exists before anything signals it.
    setpgid(pid, pid);
    if (beforeExec) beforeExec(pid);
    const char byte = 1;
    (void)!write(go[1], &byte, 1);
    close(go[1]);
    int error = 0;
    ssize_t got = 0;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return error;
    }
    return 0;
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
// Set once by the stop; an install step under way counts in installStepRunning.
std::atomic<bool> stopping{false};
std::atomic<bool> installStepRunning{false};
std::atomic<bool> stopAcknowledged{false};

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

ProgramRun runHidden(const std::string& file, const std::string& parameters, uint32_t timeoutSeconds,
                     const RunOptions& options) {
    std::vector<std::string> words;
    const std::string path = programPath(file);
    if (isScript(file)) words.push_back("/bin/sh");
    words.push_back(path);
    for (std::string& word : splitParameters(parameters)) words.push_back(std::move(word));

    ProgramRun run;
    const bool installStep = options.installStep;
    if (installStep) {
        // Announced before the test of stopping, which the stop sets before it looks
        // for a running step: one of the two always sees the other.
        installStepRunning = true;
        if (stopping.load()) {
            run.outcome = ProgramRun::Stopped;
            return run;
        }
    }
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
        installStepRunning = false;
        run.outcome = ProgramRun::StartFailed;
        run.errorCode = error;
        return run;
    }
    if (installStep) {
        installStepChild = pid;
        // A stop that came before the child was published ends it here.
        if (stopping.load()) killProcessTreeOf(pid);
    }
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
    if (installStep) {
        if (stopping.load()) {
            // Whatever the program's own end: the install goes no further.
            run = ProgramRun();
            run.outcome = ProgramRun::Stopped;
            return run;  // installStepRunning stays: acknowledgeStop follows
        }
        installStepRunning = false;
    }
    return run;
}

bool endInstallStepForStop(uint32_t waitMs) {
    stopping = true;
    if (!installStepRunning.load()) return false;
    pid_t pid = installStepChild.load();
    while (pid > 0 && !installStepChild.compare_exchange_weak(pid, kClaimed)) {
    }
    if (pid > 0) {
        killProcessTreeOf(pid);
        claimedChildEnded = true;
    }
    const int64_t until = monotonicMs() + waitMs;
    while (!stopAcknowledged.load() && monotonicMs() < until) {
        timespec pause{0, 5000000L};
        nanosleep(&pause, nullptr);
    }
    return true;
}

void acknowledgeStop() {
    stopAcknowledged = true;
    for (;;) pause();
}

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
