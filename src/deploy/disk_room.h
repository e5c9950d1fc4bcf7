#pragma once
// The free-space guard of what deployment writes into the agent's folder: the
// reserve it keeps free there for the log, the journal and the installers, the
// room left above it, and the memory of a download that ran out of space.

#include <cstdint>
#include <string>

// Kept free in every folder deployment writes a package or a copy into.
inline constexpr uint64_t kDiskReserve = 64ull * 1024 * 1024;

struct DiskRoom {
    bool known = false;  // false when the free space cannot be queried: nothing is refused
    uint64_t free = 0;   // bytes free to the agent's user

    // The bytes that may be written while the reserve stays free.
    uint64_t room() const { return free > kDiskReserve ? free - kDiskReserve : 0; }
    // True when `bytes` more fit above the reserve, or when the free space is unknown.
    bool fits(uint64_t bytes) const { return !known || bytes <= room(); }
};

// The free space of the folder's file system (platform::freeSpaceOf).
DiskRoom diskRoomOf(const std::string& folder);

// "not enough disk space, needed: <bytes and the reserve> bytes, free: <free> bytes
// (<reserve> of them kept in reserve)"; with `moreThan`, "needed: more than ...", for
// a body of unknown length that passed `bytes`.
std::string notEnoughSpaceText(uint64_t bytes, uint64_t free, bool moreThan = false);

// A download that ran out of space remembers the free space it found; while one is
// remembered, the next downloads fetch nothing until the free space has grown
// beyond it. Process-wide, used from the agent's one work thread.
void rememberSpaceShortage(uint64_t free);
// True while a shortage is remembered and `now` has not grown beyond its free
// space; a grown (or unknown) free space forgets it.
bool stillShortOfSpace(const DiskRoom& now);
// The remembered free space; meaningful while stillShortOfSpace is true.
uint64_t shortageFreeSpace();
void forgetSpaceShortage();
