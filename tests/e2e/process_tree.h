#pragma once
// Ending a process with everything it started, all at once, as a service manager
// ends a crashed service: the tree is frozen first (SIGSTOP), so that no member can
// start another process or finish a step between the kills, then every member gets
// SIGKILL.

#include <chrono>
#include <filesystem>

// The pid of a child of the test process that runs the program, or -1.
int childRunning(const std::filesystem::path& program);

// Freezes the process and all its descendants, then kills them with SIGKILL and
// waits until they are dead; the process itself is left as a zombie for its
// parent to reap. Returns how many processes were killed.
int killProcessTree(int pid);

// True once the process is gone or a zombie, waiting up to the limit.
bool processEnded(int pid, std::chrono::milliseconds limit);

// A datagram socket that stands in for a service manager's notification socket
// (NOTIFY_SOCKET): bound at the path while the object lives, never read.
class NotifySocket {
public:
    explicit NotifySocket(const std::filesystem::path& path);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;
    bool bound() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};
