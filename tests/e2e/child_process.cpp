#include "e2e/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "support/proc_file.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX has the program declare it

namespace {

std::string nameOf(const std::string& assignment) { return assignment.substr(0, assignment.find('=')); }

// The test's environment with the given assignments replacing or adding variables.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string assignment(*entry);
        bool replaced = false;
        for (const std::string& own : extra) replaced = replaced || nameOf(own) == nameOf(assignment);
        if (!replaced) merged.push_back(assignment);
    }
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

ChildProcess::~ChildProcess() { stop(std::chrono::milliseconds(500)); }

bool ChildProcess::start(const Options& options) {
    std::vector<std::string> argv = options.argv;
    std::vector<std::string> environment = mergedEnvironment(options.environment);
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> environmentPointers = pointers(environment);
    const std::string directory = options.workingDirectory.string();
    const std::string output = options.outputFile.string();
    const std::string errors = options.errorFile.string();
    const pid_t parent = getpid();

    // Between fork and exec only async-signal-safe calls: everything is prepared above.
    const pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(126);  // the test died before the line above
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
        execve(argvPointers[0], argvPointers.data(), environmentPointers.data());
        _exit(127);
    }
    // Also here, so that a kill of the group right after start reaches the child.
    setpgid(pid, pid);
    pid_ = pid;
    status_ = -1;
    return true;
}

bool ChildProcess::running() {
    if (pid_ < 0 || status_ >= 0) return false;
    int status = 0;
    const pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == 0) return true;
    if (reaped == pid_) status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    if (reaped < 0) status_ = 255;
    return false;
}

int ChildProcess::stop(std::chrono::milliseconds grace, int signal) {
    if (pid_ < 0) return -1;
    if (running()) {
        kill(-pid_, signal);
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (running()) {
            kill(-pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        }
    }
    return status_;
}

void killProcessesBelow(const std::filesystem::path& folder) {
    const std::string prefix = folder.string() + "/";
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == getpid()) continue;
        const std::string commandLine = readProcFile(std::string("/proc/") + entry->d_name + "/cmdline");
        if (commandLine.find(prefix) != std::string::npos) kill(static_cast<pid_t>(pid), SIGKILL);
    }
    closedir(proc);
}

void adoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

int endDescendants(const std::vector<int>& spared, std::chrono::seconds limit) {
    const int self = getpid();
    const std::set<int> spare(spared.begin(), spared.end());
    std::set<int> killed;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The tree as it is now: each process under its parent.
        std::multimap<int, int> children;
        std::map<int, char> states;
        DIR* proc = opendir("/proc");
        if (proc == nullptr) break;
        while (dirent* entry = readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0') continue;
            const ProcessStat stat = readProcessStat(static_cast<int>(pid));
            if (stat.state == '?') continue;
            children.emplace(stat.parent, static_cast<int>(pid));
            states[static_cast<int>(pid)] = stat.state;
        }
        closedir(proc);
        // Living ones and zombies not yet reaped: the tree is gone when both are.
        int left = 0;
        std::vector<int> below{self};
        while (!below.empty()) {
            const int parent = below.back();
            below.pop_back();
            const auto range = children.equal_range(parent);
            for (auto it = range.first; it != range.second; ++it) {
                const int pid = it->second;
                if (spare.count(pid) != 0) continue;
                below.push_back(pid);
                ++left;
                if (states[pid] == 'Z' || states[pid] == 'X') {
                    // A zombie of the test's own is reaped; another's children
                    // come to the test once its parent is gone.
                    if (parent == self) waitpid(pid, nullptr, WNOHANG);
                    continue;
                }
                kill(pid, SIGKILL);
                killed.insert(pid);
            }
        }
        if (left == 0 || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return static_cast<int>(killed.size());
}
