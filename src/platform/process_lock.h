#pragma once
// One running agent per folder: a lock on a file that the system releases when the
// process ends, however it ends, so that a crash leaves nothing stale behind.

#include <cstdint>
#include <string>

namespace platform {

enum class LockOutcome {
    Held,          // this process holds the lock until it ends
    HeldByOther,   // another running process holds it
    OwnedByOther,  // the file belongs to another user: it is not used
    Failed,        // the file could not be opened or locked; error says why
};

// Takes the lock on the file for the rest of the process (POSIX: flock on a file
// kept open, not inherited by started programs; Windows: the file
// opened without write sharing), creating the file when missing, and writes this
// process's id into it. The file is readable and writable by the process's user
// alone (POSIX: mode 0600; Windows: an access list of that user alone), so no other
// user can hold it; an existing file is mended so, and one owned by another user
// is not locked (OwnedByOther). With HeldByOther, holder is the id the holding
// process wrote (0 when it has not written it yet).
LockOutcome lockForProcess(const std::string& path, uint64_t& holder, int& error);

}  // namespace platform
