#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <ctime>
#include <vector>

#include "platform/files.h"
#include "platform/posix/process_tree.h"

extern char** environ;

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

// Starts the program in a process group of its own, with stdin from /dev/null, the
// default signal dispositions, an empty signal mask and no inherited descriptors
// above 2. Returns 0 or the errno of the failed start (exec failures included).
int spawn(std::vector<std::string>& words, pid_t& pid) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    int result = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);

    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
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

// Waits for the child's end until the deadline (monotonic ms; negative: none).
// Ended: reaped, status set. Running: the deadline passed. Failed: error set.
// The pauses here are real time on purpose: the replaceable sleep seam records
// only the agent's own pauses.
Wait waitUntil(pid_t pid, int64_t deadline, int& status, int& error) {
    if (deadline < 0) {
        for (;;) {
            if (waitpid(pid, &status, 0) == pid) return Wait::Ended;
            if (errno != EINTR) {
                error = errno;
                return Wait::Failed;
            }
        }
    }
    const int handle = openProcessHandle(pid);
    Wait result = Wait::Running;
    for (;;) {
        pid_t reaped = waitpid(pid, &status, WNOHANG);
        if (reaped == pid) {
            result = Wait::Ended;
            break;
        }
        if (reaped < 0 && errno != EINTR) {
            error = errno;
            result = Wait::Failed;
            break;
        }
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

uint32_t exitCodeOf(int status) {
    if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
    return static_cast<uint32_t>(WEXITSTATUS(status));
}

}  // namespace

ProgramRun runHidden(const std::string& file, const std::string& parameters, uint32_t timeoutSeconds) {
    std::vector<std::string> words;
    const std::string path = programPath(file);
    if (isScript(file)) words.push_back("/bin/sh");
    words.push_back(path);
    for (std::string& word : splitParameters(parameters)) words.push_back(std::move(word));

    ProgramRun run;
    pid_t pid = 0;
    if (int error = spawn(words, pid); error != 0) {
        run.outcome = ProgramRun::StartFailed;
        run.errorCode = error;
        return run;
    }

    const int64_t deadline = timeoutSeconds == 0 ? -1 : monotonicMs() + int64_t{timeoutSeconds} * 1000;
    int status = 0;
    int error = 0;
    switch (waitUntil(pid, deadline, status, error)) {
    case Wait::Ended:
        run.outcome = ProgramRun::Exited;
        run.exitCode = exitCodeOf(status);
        return run;
    case Wait::Failed:
        run.outcome = ProgramRun::WaitFailed;
        run.errorCode = error;
        return run;
    case Wait::Running:
        break;
    }

    // Everything it started goes too: a script's children would otherwise live on
    // unwatched.
    posix::killProcessTree(pid);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.outcome = ProgramRun::TimedOut;
    run.errorCode = kTimeoutErrorCode;
    return run;
}

}  // namespace platform
