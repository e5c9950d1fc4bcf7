#include "e2e/process_tree.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/proc_file.h"

namespace fs = std::filesystem;

namespace {

std::vector<int> allProcesses() {
    std::vector<int> pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return pids;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && *end == '\0') pids.push_back(static_cast<int>(pid));
    }
    closedir(proc);
    return pids;
}

// Stops the process and waits (briefly) until it is stopped, a zombie or gone: a
// process in the middle of starting a child stops once the child is there.
void freeze(int pid) {
    kill(pid, SIGSTOP);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        const char state = readProcessStat(pid).state;
        if (state == 'T' || state == 't' || state == 'Z' || state == '?') return;
        if (std::chrono::steady_clock::now() >= until) return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace

int childRunning(const fs::path& program) {
    std::error_code error;
    const fs::path wanted = fs::canonical(program, error);
    if (error) return -1;
    for (int pid : allProcesses()) {
        const ProcessStat stat = readProcessStat(pid);
        if (stat.parent != getpid() || stat.state == 'Z') continue;
        const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        if (!error && exe == wanted) return pid;
    }
    return -1;
}

int killProcessTree(int pid) {
    std::set<int> tree{pid};
    freeze(pid);
    // Frozen members start nothing new; repeat until a pass finds no new child.
    for (bool grown = true; grown;) {
        grown = false;
        for (int candidate : allProcesses()) {
            if (tree.count(candidate) == 0 && tree.count(readProcessStat(candidate).parent) != 0) {
                freeze(candidate);
                tree.insert(candidate);
                grown = true;
            }
        }
    }
    for (int member : tree) kill(member, SIGKILL);
    // Dead once a zombie or gone. The process is left for its ChildProcess to reap.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int member : tree) {
        for (char state = readProcessStat(member).state; state != 'Z' && state != '?';
             state = readProcessStat(member).state) {
            if (std::chrono::steady_clock::now() >= until) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return static_cast<int>(tree.size());
}

bool processEnded(int pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const char state = readProcessStat(pid).state;
        if (state == 'Z' || state == '?') return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

NotifySocket::NotifySocket(const fs::path& path) : path_(path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

NotifySocket::~NotifySocket() {
    if (fd_ < 0) return;
    close(fd_);
    unlink(path_.c_str());
}
