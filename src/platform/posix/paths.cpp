#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

constexpr size_t kLongestName = 255;

constexpr int kMostLinks = 40;  // as the kernel's own bound on links in one lookup

std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        if (end > at) parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// Each existing place a walk passes (folders, links and the last part), with its
// lstat; a part that does not exist comes with exists false.
using Visit = std::function<void(const std::string& place, bool exists, const struct stat& info)>;

// The path the kernel opens for an absolute path, walked one component at a time
// as the kernel walks it: a link is replaced by its target before the components
// after it, so "link/.." is the folder holding the link's target, never the folder
// holding the link. Components that do not exist are kept as text (".." then drops
// the one before, as it will once a program creates them as folders).
std::string resolvedPath(const std::string& path, const Visit& visit = Visit()) {
    std::vector<std::string> pending = componentsOf(path);
    std::reverse(pending.begin(), pending.end());
    std::vector<std::string> done;
    int links = 0;
    auto joined = [&done] {
        std::string result;
        for (const std::string& part : done) result += "/" + part;
        return result.empty() ? std::string("/") : result;
    };
    struct stat info {};
    if (visit) visit("/", lstat("/", &info) == 0, info);
    while (!pending.empty()) {
        const std::string part = pending.back();
        pending.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            if (!done.empty()) done.pop_back();
            continue;
        }
        done.push_back(part);
        const std::string candidate = joined();
        info = {};
        const bool exists = lstat(candidate.c_str(), &info) == 0;
        if (visit) visit(candidate, exists, info);
        if (!exists || !S_ISLNK(info.st_mode) || ++links > kMostLinks) continue;
        std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t length = readlink(candidate.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) continue;
        const std::string text(target.data(), static_cast<size_t>(length));
        done.pop_back();
        if (text[0] == '/') done.clear();
        std::vector<std::string> inner = componentsOf(text);
        for (auto it = inner.rbegin(); it != inner.rend(); ++it) pending.push_back(*it);
    }
    return joined();
}

bool writableByOthers(const struct stat& info) { return !S_ISLNK(info.st_mode) && (info.st_mode & 022) != 0; }

// A folder where anyone may create a name but only its owner may remove one of
// another user's (/tmp).
bool stickyOpenFolder(const struct stat& info) {
    return S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0 && writableByOthers(info);
}

}  // namespace

bool isPossibleFileName(const std::string& name) {
    if (name.empty() || name.size() > kLongestName || name == "." || name == "..") return false;
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string normalisedAbsolutePath(const std::string& path) {
    const std::string native = nativePath(path);
    if (native.empty() || native[0] != '/' || native.find('\0') != std::string::npos) return std::string();
    return resolvedPath(native);
}

bool namesFileStream(const std::string&) { return false; }

bool isFileSystemRoot(const std::string& normalised) { return normalised == "/"; }

bool samePathText(const std::string& a, const std::string& b) { return a == b; }

bool isSameOrInside(const std::string& path, const std::string& folder) {
    if (path == folder) return true;
    if (folder == "/") return !path.empty() && path[0] == '/';
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

PathTrust pathTrust(const std::string& path) {
    PathTrust verdict;
    if (geteuid() != 0) return verdict;
    const std::string native = nativePath(path);
    if (native.empty() || native[0] != '/') return verdict;
    // Every place the kernel passes must be root's and closed to other users, as
    // another user could otherwise swap what lies below it. A sticky folder open to
    // all (/tmp) may be passed through a child of root's; a part yet to be made in
    // it could be made first by another user.
    bool inStickyFolder = false;
    auto check = [&](const std::string& place, bool exists, const struct stat& info) {
        if (verdict.verdict != PathTrust::Trusted) return;
        if (!exists) {
            if (inStickyFolder) verdict = {PathTrust::OpenToOthers, place};
            inStickyFolder = false;
            return;
        }
        inStickyFolder = stickyOpenFolder(info);
        if (info.st_uid != 0) {
            verdict = {PathTrust::OwnedByOther, place};
        } else if (writableByOthers(info) && !inStickyFolder) {
            verdict = {PathTrust::WritableByOthers, place};
        }
    };
    const std::string resolved = resolvedPath(native, check);
    struct stat last {};
    if (verdict.verdict == PathTrust::Trusted && lstat(resolved.c_str(), &last) == 0 && writableByOthers(last)) {
        verdict = {PathTrust::WritableByOthers, resolved};
    }
    // Once the place is moved away (a backup), its name is free for whoever may
    // create names in its folder, sticky or not.
    const size_t cut = resolved.find_last_of('/');
    const std::string holder = cut == 0 ? std::string("/") : resolved.substr(0, cut);
    struct stat folder {};
    if (verdict.verdict == PathTrust::Trusted && resolved != "/" && lstat(holder.c_str(), &folder) == 0 &&
        S_ISDIR(folder.st_mode) && writableByOthers(folder)) {
        verdict = {PathTrust::InOpenFolder, holder};
    }
    return verdict;
}

}  // namespace platform
