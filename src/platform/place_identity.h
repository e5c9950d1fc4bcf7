#pragma once
// Which file or folder a path opens, as the system knows it, so that two texts for
// one place compare equal whatever their spelling: a short name (PROGRA~1), a share
// or another drive letter for the same folder, a link, a hard link.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct FileIdentity {
    uint64_t volume = 0;     // POSIX st_dev; Windows the volume serial number
    uint64_t index = 0;      // POSIX st_ino; Windows the file id (its low half)
    uint64_t indexHigh = 0;  // Windows: the high half of a 128-bit file id
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && index == other.index && indexHigh == other.indexHigh;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The identity of what the path opens, links followed (POSIX stat; Windows the
// file id information of the file or folder opened for its attributes).
// Nothing when it does not exist or cannot be opened.
std::optional<FileIdentity> fileIdentity(const std::string& path);

// A place as far as it exists: the identity of its longest existing prefix and of
// every folder above that up to the root, nearest first, and the names below that
// prefix, which do not exist (yet).
struct PlaceIdentity {
    std::vector<FileIdentity> chain;
    std::vector<std::string> missing;
};

// For a normalised path (normalisedAbsolutePath). The chain is empty when not even
// the path's root can be opened (a share that cannot be reached).
PlaceIdentity placeIdentity(const std::string& normalised);

// True when `place` is `folder` or lies inside it, compared by identity: the
// folder's existing prefix is on the place's chain, and where the folder does not
// exist, the place's missing names begin with the folder's (compared as this
// system compares names). False when either chain is empty.
bool isSamePlaceOrInside(const PlaceIdentity& place, const PlaceIdentity& folder);

}  // namespace platform
