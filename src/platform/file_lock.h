#pragma once
// A lock on a file for a scope, between processes: the system releases it when its
// holder ends, however it ends. POSIX: flock on the file; Windows: LockFileEx on
// its first byte.

#include <cstdint>
#include <string>

namespace platform {

class FileLock {
public:
    // Opens (creating it when missing) and locks the file; with `wait` false, gives
    // up at once when another process holds it.
    FileLock(const std::string& path, bool wait);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // True when this object holds the lock.
    bool held() const { return held_; }
    // True when the lock could not be taken because another process holds it (only
    // without `wait`); false when it is held here or the file could not be used.
    bool heldByOther() const { return heldByOther_; }

private:
    intptr_t handle_ = -1;
    bool held_ = false;
    bool heldByOther_ = false;
};

}  // namespace platform
