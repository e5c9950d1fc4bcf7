#pragma once
// Ending a program together with everything it started. POSIX backend only.

#include <sys/types.h>

namespace platform::posix {

// Kills the process group of root and every process descended from root, also those
// that left the group or the session (daemons call setsid): all of them are stopped
// first, so none can start more while the tree is read, then killed. Does not wait
// for root. Does nothing for a root of 1 or less (init, or no process).
void killProcessTree(pid_t root);

// Kills (stopped first) the members of the process group in the session that
// started at or after the start time (clock ticks since boot): what a program whose
// group it was left behind. Group and session 1 (init's) are never signalled.
// Returns how many there were.
int killProcessGroupStartedSince(pid_t group, pid_t session, unsigned long long startTime);

}  // namespace platform::posix
