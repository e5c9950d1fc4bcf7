#pragma once
// Ending a process with everything it started, all at once, as a service manager
// ends a crashed service: the tree is frozen first (SIGSTOP), so that no member can
// start another process or finish a step between the kills, then every member gets
// SIGKILL.

#include <filesystem>

// The pid of a child of the test process that runs the program, or -1.
int childRunning(const std::filesystem::path& program);

// Freezes the process and all its descendants, then kills them with SIGKILL and
// waits until they are dead; the process itself is left as a zombie for its
// parent to reap. Returns how many processes were killed.
int killProcessTree(int pid);
