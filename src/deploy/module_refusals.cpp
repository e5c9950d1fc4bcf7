#include "deploy/module_refusals.h"
#include "deploy/directory_moves.h"

#include <string>
#include <utility>
#include <vector>

#include "log/lifecycle_events.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "log/status_message.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/place_identity.h"
#include "platform/system_info.h"
#include "platform/system_places.h"

namespace {

// The names the agent gives a module's old version during an install and when it
// discards it: a directory of such a name belongs to another module's install.
const std::string kBackupSuffixes[] = {kBackupSuffix, std::string(kBackupSuffix) + kDiscardedSuffix};

// What the agent keeps in its folder beside the executable; the executable's own
// name is added where it is checked.
const char* const kAgentEntries[] = {"etc",           "logs",        "modules",         "journal",
                                     "installer.exe", "status.json", "status.json.tmp", "agent.lock"};

// The names beside the executable that an update and its rollback use for a while:
// the new file before it is swapped in, the one swapped out (Windows), the
// known-good copy before it is put back.
const char* const kExecutableSuffixes[] = {".new", ".old", ".restore"};

void refuse(const char* what, const std::string& text, const std::string& reason) {
    formatStatusMessage("refused %s %s: %s.", what, quotedText(text).c_str(), reason.c_str());
    getLogger().logLine(kError, "%s\n", statusMessage());
    recordLifecycle(Lifecycle::PlaceRefused, statusMessage());
}

// The separator of a normalised path: POSIX paths begin with it, Windows paths with
// a drive letter or "\\".
char separatorOf(const std::string& normalised) { return normalised[0] == '/' ? '/' : '\\'; }

std::string joined(const std::string& folder, const std::string& name) {
    if (platform::isFileSystemRoot(folder)) return folder + name;
    return folder + separatorOf(folder) + name;
}

// The executable's file name and the normalised folder that holds it; both empty
// when unknown.
void agentPlace(std::string& folder, std::string& executableName) {
    const std::string executable = platform::executablePath();
    const size_t cut = executable.find_last_of("\\/");
    if (cut == std::string::npos) return;
    folder = platform::normalisedAbsolutePath(cut == 0 ? executable.substr(0, 1) : executable.substr(0, cut));
    if (!folder.empty()) executableName = executable.substr(cut + 1);
}

// For two normalised paths: `path` is `folder` or lies inside it, by text or by
// what the system opens, so that another spelling of one place (a short name, a
// share, another drive for the same folder, a link) is that place.
bool isSameOrInsidePlace(const std::string& path, const std::string& folder) {
    return platform::isSameOrInside(path, folder) ||
           platform::isSamePlaceOrInside(platform::placeIdentity(path), platform::placeIdentity(folder));
}

// The agent's folder itself, a folder holding it, and its own entries with what
// lies inside them are the agent's; any other place inside its folder is not.
std::string agentReason(const std::string& normalised) {
    std::string agent;
    std::string executableName;
    agentPlace(agent, executableName);
    if (agent.empty()) return std::string();
    if (isSameOrInsidePlace(normalised, agent) && isSameOrInsidePlace(agent, normalised)) {
        return "it is the agent's folder";
    }
    // Its backup would move the agent's folder along.
    if (isSameOrInsidePlace(agent, normalised)) return "it holds the agent's folder";
    std::string names[sizeof kAgentEntries / sizeof kAgentEntries[0] + 1 +
                      sizeof kExecutableSuffixes / sizeof kExecutableSuffixes[0]];
    size_t count = 0;
    for (const char* entry : kAgentEntries) names[count++] = entry;
    names[count++] = executableName;
    for (const char* suffix : kExecutableSuffixes) names[count++] = executableName + suffix;
    for (size_t i = 0; i < count; ++i) {
        if (isSameOrInsidePlace(normalised, joined(agent, names[i]))) {
            return "it is the agent's own entry " + names[i] + " or inside it";
        }
    }
    return std::string();
}

// True when the normalised path's last name ends in the suffix, compared as this
// system compares names (isSameOrInside of two texts of one length is equality).
bool endsWith(const std::string& normalised, const std::string& suffix) {
    if (normalised.size() <= suffix.size()) return false;
    return platform::isSameOrInside(normalised.substr(normalised.size() - suffix.size()), suffix);
}

const char* backupNameReason(const std::string& normalised) {
    if (endsWith(normalised, kBackupSuffixes[1])) return "it ends in .BRIMLOCK.discarded, the name of a backup";
    if (endsWith(normalised, kBackupSuffixes[0])) return "it ends in .BRIMLOCK, the name of a backup";
    return nullptr;
}

// Why the normalised path is the system's: it is, holds or lies inside one of the
// system's places, by text or by what the system opens. The first place that holds
// it decides whether what lies inside is refused (/usr/local before /usr).
std::string systemPlaceReason(const std::string& normalised) {
    struct Known {
        platform::SystemPlace place;
        platform::PlaceIdentity identity;
    };
    std::vector<Known> known;
    for (platform::SystemPlace& place : platform::systemPlaces()) {
        platform::PlaceIdentity identity = platform::placeIdentity(place.path);
        known.push_back({std::move(place), std::move(identity)});
    }
    const platform::PlaceIdentity identity = platform::placeIdentity(normalised);
    auto inside = [](const std::string& a, const platform::PlaceIdentity& aIdentity, const std::string& b,
                     const platform::PlaceIdentity& bIdentity) {
        return platform::isSameOrInside(a, b) || platform::isSamePlaceOrInside(aIdentity, bIdentity);
    };
    for (const Known& k : known) {
        if (inside(normalised, identity, k.place.path, k.identity) &&
            inside(k.place.path, k.identity, normalised, identity)) {
            return "it is the system's folder " + k.place.path;
        }
    }
    // Its backup would move the system's place along.
    for (const Known& k : known) {
        if (inside(k.place.path, k.identity, normalised, identity))
            return "it holds the system's folder " + k.place.path;
    }
    for (const Known& k : known) {
        if (!inside(normalised, identity, k.place.path, k.identity)) continue;
        if (k.place.withInside) return "it lies inside the system's folder " + k.place.path;
        break;
    }
    return std::string();
}

// Why the normalised path is not strictly inside one of the roots, compared by
// what the system opens; empty when it is or when no roots are set.
std::string rootsReason(const std::string& normalised, const InstallRoots& roots) {
    if (!roots.required()) return std::string();
    const platform::PlaceIdentity place = platform::placeIdentity(normalised);
    for (const std::string& folder : roots.folders) {
        const std::string root = platform::normalisedAbsolutePath(folder);
        if (root.empty()) continue;
        const platform::PlaceIdentity rootPlace = platform::placeIdentity(root);
        // The root itself is no module's folder: its backup would move every module
        // (the second test has its arguments the other way round on purpose).
        if (platform::isSamePlaceOrInside(place, rootPlace) &&
            !platform::isSamePlaceOrInside(rootPlace, place)) {  // NOLINT(readability-suspicious-call-argument)
            return std::string();
        }
    }
    return "it lies outside installRoots " + quotedText(describeInstallRoots(roots));
}

// Why an install of `path` (normalised) would move or remove the directory of the
// module at `other`, or empty: the two places, or their backups, overlap.
std::string overlapReason(const std::string& path, const ModulePlace& other) {
    const std::string id = std::to_string(other.moduleId);
    const bool inside = platform::isSameOrInside(path, other.path);
    const bool holds = platform::isSameOrInside(other.path, path);
    if (inside && holds) return "it is the installPath of module " + id;
    if (inside) return "it lies inside the installPath of module " + id;
    if (holds) return "it holds the installPath of module " + id;
    for (const std::string& suffix : kBackupSuffixes) {
        // The other module's install removes its stale backup, and this one's its own.
        if (platform::isSameOrInside(path, other.path + suffix)) return "it lies inside the backup of module " + id;
        if (platform::isSameOrInside(other.path, path + suffix)) {
            return "its backup is or holds the installPath of module " + id;
        }
    }
    return std::string();
}

// Why an agent running as root must not run what lies at the path; empty when it may.
std::string distrust(const std::string& path) {
    const platform::PathTrust trust = platform::pathTrust(path);
    const std::string part = quotedText(trust.part);
    switch (trust.verdict) {
        case platform::PathTrust::Trusted:
            break;
        case platform::PathTrust::OwnedByOther:
            return part + " belongs to another user";
        case platform::PathTrust::WritableByOthers:
            return part + " can be written by other users";
        case platform::PathTrust::OpenToOthers:
            return part + " does not exist and another user may create it";
        case platform::PathTrust::InOpenFolder:
            return "its folder " + part + " can be written by other users";
    }
    return std::string();
}

}  // namespace

bool refuseModuleName(const std::string& name) {
    if (platform::isPossibleFileName(name)) return false;
    refuse("module name", name, "it cannot be a file name on this system");
    return true;
}

bool refuseInstallPath(const std::string& installPath, const InstallRoots& installRoots) {
    std::string reason;
    const std::string normalised = platform::normalisedAbsolutePath(installPath);
    if (installPath.empty()) {
        reason = "it is empty";
    } else if (platform::namesFileStream(installPath)) {
        reason = "it names a stream of a file (a ':' after the drive)";
    } else if (normalised.empty()) {
        reason = "it is not an absolute path";
    } else if (platform::isFileSystemRoot(normalised)) {
        reason = "it is a file-system root";
    } else if (const char* backup = backupNameReason(normalised)) {
        reason = backup;
    } else {
        reason = agentReason(normalised);
    }
    if (reason.empty()) reason = systemPlaceReason(normalised);
    if (reason.empty() && platform::pathExists(installPath) && !platform::isDirectory(installPath)) {
        reason = "it is not a directory";
    }
    if (reason.empty()) reason = rootsReason(normalised, installRoots);
    if (!reason.empty()) {
        refuse("installPath", installPath, reason);
        return true;
    }
    const std::string untrusted = distrust(installPath);
    if (untrusted.empty()) return false;
    refuse("installPath", installPath, untrusted);
    return true;
}

bool refuseScript(const std::string& script) {
    const std::string untrusted = distrust(script);
    if (untrusted.empty()) return false;
    refuse("script", script, untrusted);
    return true;
}

bool refuseRollback(const std::string& installPath) {
    const std::string untrusted = distrust(installPath + kBackupSuffixes[0]);
    if (untrusted.empty()) return false;
    getLogger().logLine(kError, "refused roll back %s: %s.\n", quotedText(installPath).c_str(), untrusted.c_str());
    return true;
}

bool refuseOverlappingInstallPath(const ModuleInfo& module, const std::vector<ModulePlace>& others) {
    const std::string normalised = platform::normalisedAbsolutePath(module.installPath);
    if (normalised.empty()) return false;
    for (const ModulePlace& other : others) {
        // A root is no module's directory (its install is refused); comparing with it
        // would refuse every place.
        if (other.moduleId == module.moduleId || other.path.empty() || platform::isFileSystemRoot(other.path)) {
            continue;
        }
        const std::string reason = overlapReason(normalised, other);
        if (reason.empty()) continue;
        refuse("installPath", module.installPath, reason);
        return true;
    }
    return false;
}

std::string ownFilesFault() {
    std::string folder;
    std::string executableName;
    agentPlace(folder, executableName);
    if (folder.empty()) return std::string();
    // The executable first: its folder is the agent's, and a folder others may write
    // lets them replace everything in it.
    const std::string entries[] = {joined(folder, executableName), joined(joined(folder, "etc"), "base.conf"),
                                   joined(folder, "journal"), joined(folder, "logs")};
    for (const std::string& entry : entries) {
        const std::string untrusted = distrust(entry);
        if (!untrusted.empty()) return quotedText(entry) + ": " + untrusted;
    }
    return std::string();
}
