#pragma once
// The free space of a folder's file system, and whether a failed write ran out of it.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The bytes the agent's user may still write on the file system that holds the
// folder: POSIX statvfs's f_bavail times f_frsize (the root's reserve left out);
// Windows GetDiskFreeSpaceExW's bytes free to the caller (its quota counted).
// Nothing when the folder cannot be queried.
std::optional<uint64_t> freeSpaceOf(const std::string& folder);

// Called right after a failed fwrite, fflush or fclose on this thread: true when it
// failed for want of space. POSIX: errno ENOSPC or EDQUOT. Windows: the C runtime's
// errno ENOSPC, or GetLastError ERROR_DISK_FULL or ERROR_HANDLE_DISK_FULL.
bool lastWriteRanOutOfSpace();

}  // namespace platform
