#include "platform/place_identity.h"

#include <algorithm>

#include "platform/paths.h"

namespace platform {
namespace {

// The folder holding a normalised path that is not a root: "/a" gives "/", "C:\a"
// gives "C:\", "\\server\share\a" gives "\\server\share".
std::string parentOf(const std::string& normalised) {
    const size_t cut = normalised.find_last_of("\\/");
    if (cut == std::string::npos) return std::string();
    if (cut == 0) return normalised.substr(0, 1);
    if (cut == 2 && normalised[1] == ':') return normalised.substr(0, 3);
    return normalised.substr(0, cut);
}

// Two names of one folder's entries compared as the system compares them (Windows:
// without regard to case), through the path comparison of equal-length texts.
bool sameName(const std::string& a, const std::string& b) { return isSameOrInside(a, b) && isSameOrInside(b, a); }

}  // namespace

PlaceIdentity placeIdentity(const std::string& normalised) {
    PlaceIdentity place;
    std::string at = normalised;
    while (!at.empty()) {
        const std::optional<FileIdentity> identity = fileIdentity(at);
        if (identity) {
            place.chain.push_back(*identity);
        } else if (!place.chain.empty()) {
            // A folder above an existing one that cannot be opened: the chain ends.
            break;
        } else if (!isFileSystemRoot(at)) {
            place.missing.push_back(at.substr(at.find_last_of("\\/") + 1));
        }
        if (isFileSystemRoot(at)) break;
        at = parentOf(at);
    }
    std::reverse(place.missing.begin(), place.missing.end());
    if (place.chain.empty()) place.missing.clear();
    return place;
}

bool isSamePlaceOrInside(const PlaceIdentity& place, const PlaceIdentity& folder) {
    if (place.chain.empty() || folder.chain.empty()) return false;
    if (folder.missing.empty()) {
        return std::find(place.chain.begin(), place.chain.end(), folder.chain.front()) != place.chain.end();
    }
    if (place.chain.front() != folder.chain.front() || place.missing.size() < folder.missing.size()) return false;
    for (size_t i = 0; i < folder.missing.size(); ++i) {
        if (!sameName(place.missing[i], folder.missing[i])) return false;
    }
    return true;
}

}  // namespace platform
