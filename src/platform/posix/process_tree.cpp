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

// The parent of every process, read from /proc/<pid>/stat.
std::multimap<pid_t, pid_t> childrenByParent() {
    std::multimap<pid_t, pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE* stat = std::fopen(path, "re");
        if (stat == nullptr) continue;
        char line[1024] = {};
        bool read = std::fgets(line, sizeof line, stat) != nullptr;
        std::fclose(stat);
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const char* close = read ? std::strrchr(line, ')') : nullptr;
        char state = 0;
        long parent = 0;
        if (close != nullptr && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2) {
            children.emplace(static_cast<pid_t>(parent), static_cast<pid_t>(pid));
        }
    }
    closedir(proc);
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

}  // namespace platform::posix
