#pragma once
// A process's start time as /proc tells it. POSIX backend only.

#include <sys/types.h>

#include <cstdint>

namespace platform::posix {

// The start time of a process (field 22 of /proc/<pid>/stat, clock ticks since
// boot); 0 when there is no such process, or, with zombieIsGone, when it has ended
// and only its parent's wait is missing.
uint64_t processStartTime(pid_t pid, bool zombieIsGone);

}  // namespace platform::posix
