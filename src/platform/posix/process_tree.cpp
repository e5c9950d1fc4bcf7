#include "platform/posix/process_tree.h"

#include <dirent.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace platform::posix {
namespace {

struct ProcessInfo {
    pid_t pid;
    pid_t parent;
    pid_t group;
    pid_t session;
    unsigned long long startTime;
};

// Every process, read from /proc/<pid>/stat.
std::vector<ProcessInfo> allProcesses() {
    std::vector<ProcessInfo> processes;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return processes;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        char path[64];
        (void)std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE* stat = std::fopen(path, "re");
        if (stat == nullptr) continue;
        char line[1024] = {};
        bool read = std::fgets(line, sizeof line, stat) != nullptr;
        (void)std::fclose(stat);
        // "pid (name) state ppid pgrp session tty tpgid flags minflt cminflt majflt
        // cmajflt utime stime cutime cstime priority nice threads itrealvalue
        // starttime ...": the name may hold blanks and parentheses.
        const char* close = read ? std::strrchr(line, ')') : nullptr;
        char state = 0;
        long parent = 0;
        long group = 0;
        long session = 0;
        unsigned long long start = 0;
        if (close != nullptr &&
            std::sscanf(close + 1, " %c %ld %ld %ld %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                        &state, &parent, &group, &session, &start) == 5) {
            processes.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(parent), static_cast<pid_t>(group),
                                 static_cast<pid_t>(session), start});
        }
    }
    closedir(proc);
    return processes;
}

std::multimap<pid_t, pid_t> childrenByParent() {
    std::multimap<pid_t, pid_t> children;
    for (const ProcessInfo& process : allProcesses()) children.emplace(process.parent, process.pid);
    return children;
}

std::set<pid_t> descendantsOf(pid_t root) {
    const std::multimap<pid_t, pid_t> children = childrenByParent();
    std::set<pid_t> found;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        pid_t parent = pending.back();
        pending.pop_back();
        auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            if (found.insert(it->second).second) pending.push_back(it->second);
        }
    }
    return found;
}

}  // namespace

void killProcessTree(pid_t root) {
    if (root <= 1) return;
    kill(-root, SIGSTOP);
    kill(root, SIGSTOP);
    // A process may have forked just before it was stopped: read the tree until a
    // pass finds nobody new.
    std::set<pid_t> tree;
    for (int pass = 0; pass < 8; ++pass) {
        size_t before = tree.size();
        for (pid_t pid : descendantsOf(root)) {
            if (tree.insert(pid).second) kill(pid, SIGSTOP);
        }
        if (pass > 0 && tree.size() == before) break;
    }
    kill(-root, SIGKILL);
    kill(root, SIGKILL);
    for (pid_t pid : tree) kill(pid, SIGKILL);
}

int killProcessGroupStartedSince(pid_t group, pid_t session, unsigned long long startTime) {
    std::vector<pid_t> members;
    if (group <= 1 || session <= 1) return 0;
    for (const ProcessInfo& process : allProcesses()) {
        if (process.group == group && process.session == session && process.startTime >= startTime && process.pid > 1) {
            members.push_back(process.pid);
        }
    }
    for (pid_t pid : members) kill(pid, SIGSTOP);
    for (pid_t pid : members) kill(pid, SIGKILL);
    return static_cast<int>(members.size());
}

}  // namespace platform::posix
