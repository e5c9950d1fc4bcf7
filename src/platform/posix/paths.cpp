#include "platform/paths.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

constexpr size_t kLongestName = 255;

// "/a/./b//../c" -> "/a/c"; ".." at the root stays at the root.
std::string lexicallyNormal(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    return result.empty() ? "/" : result;
}

// The real path of the longest leading part that exists, with the rest appended.
std::string resolveExisting(const std::string& normal) {
    std::string head = normal;
    std::string rest;
    for (;;) {
        char resolved[PATH_MAX];
        if (realpath(head.c_str(), resolved) != nullptr) {
            const std::string base = resolved;
            if (rest.empty()) return base;
            return base == "/" ? rest : base + rest;
        }
        if (head == "/") return normal;
        const size_t cut = head.rfind('/');
        rest = head.substr(cut) + rest;
        head = cut == 0 ? "/" : head.substr(0, cut);
    }
}

}  // namespace

bool isPossibleFileName(const std::string& name) {
    if (name.empty() || name.size() > kLongestName || name == "." || name == "..") return false;
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string normalisedAbsolutePath(const std::string& path) {
    const std::string native = nativePath(path);
    if (native.empty() || native[0] != '/' || native.find('\0') != std::string::npos) return std::string();
    return resolveExisting(lexicallyNormal(native));
}

bool isFileSystemRoot(const std::string& normalised) { return normalised == "/"; }

bool isSameOrInside(const std::string& path, const std::string& folder) {
    if (path == folder) return true;
    if (folder == "/") return !path.empty() && path[0] == '/';
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace platform
