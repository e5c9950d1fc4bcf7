#include "deploy/disk_room.h"

#include <optional>

#include "platform/disk_space.h"

namespace {

struct SpaceShortage {
    bool remembered = false;
    uint64_t free = 0;
};

SpaceShortage& shortage() {
    static SpaceShortage state;
    return state;
}

}  // namespace

DiskRoom diskRoomOf(const std::string& folder) {
    DiskRoom room;
    const std::optional<uint64_t> free = platform::freeSpaceOf(folder);
    room.known = free.has_value();
    room.free = free.value_or(0);
    return room;
}

std::string notEnoughSpaceText(uint64_t bytes, uint64_t free, bool moreThan) {
    return "not enough disk space, needed: " + std::string(moreThan ? "more than " : "") +
           std::to_string(bytes + kDiskReserve) + " bytes, free: " + std::to_string(free) + " bytes (" +
           std::to_string(kDiskReserve) + " of them kept in reserve)";
}

void rememberSpaceShortage(uint64_t free) { shortage() = SpaceShortage{true, free}; }

bool stillShortOfSpace(const DiskRoom& now) {
    SpaceShortage& state = shortage();
    if (!state.remembered) return false;
    if (now.known && now.free <= state.free) return true;
    state = SpaceShortage{};
    return false;
}

uint64_t shortageFreeSpace() { return shortage().free; }

void forgetSpaceShortage() { shortage() = SpaceShortage{}; }
