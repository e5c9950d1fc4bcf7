#include "platform/paths.h"

#include <windows.h>

#include <cctype>
#include <vector>

namespace platform {
namespace {

constexpr size_t kLongestName = 255;

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool isDeviceName(const std::string& name) {
    const std::string stem = upper(name.substr(0, name.find('.')));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The length of the root part of a full path: "C:\" is 3, "\\server\share\" up to
// the separator after the share.
size_t rootLength(const std::string& path) {
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        isSeparator(path[2])) {
        return 3;
    }
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        size_t server = path.find_first_of("\\/", 2);
        if (server == std::string::npos) return std::string::npos;
        size_t share = path.find_first_of("\\/", server + 1);
        return share == std::string::npos ? path.size() : share;
    }
    return std::string::npos;
}

}  // namespace

bool isPossibleFileName(const std::string& name) {
    if (name.empty() || name.size() > kLongestName || name == "." || name == "..") return false;
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    if (name.find_first_of("<>:\"/\\|?*") != std::string::npos) return false;
    if (name.back() == '.' || name.back() == ' ') return false;
    return !isDeviceName(name);
}

bool namesFileStream(const std::string& path) {
    const bool drive = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
    return path.find(':', drive ? 2 : 0) != std::string::npos;
}

std::string normalisedAbsolutePath(const std::string& path) {
    if (path.find('\0') != std::string::npos || rootLength(path) == std::string::npos || namesFileStream(path)) {
        return std::string();
    }
    // The device namespace (\\?\, \\.\) is nothing a module lives in.
    if (path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && (path[2] == '?' || path[2] == '.')) {
        return std::string();
    }
    DWORD length = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) return std::string();
    std::vector<char> full(length);
    length = GetFullPathNameA(path.c_str(), length, full.data(), nullptr);
    if (length == 0 || length >= full.size()) return std::string();
    std::string result(full.data(), length);
    const size_t root = rootLength(result);
    if (root == std::string::npos) return std::string();
    while (result.size() > root && isSeparator(result.back())) result.pop_back();
    if (root == 3) result[2] = '\\';
    return result;
}

bool isFileSystemRoot(const std::string& normalised) {
    const size_t root = rootLength(normalised);
    return root != std::string::npos && normalised.size() <= root;
}

bool samePathText(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

bool isSameOrInside(const std::string& path, const std::string& folder) {
    if (path.size() < folder.size()) return false;
    const std::string head = path.substr(0, folder.size());
    if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, head.c_str(), -1, folder.c_str(), -1) != CSTR_EQUAL) {
        return false;
    }
    return path.size() == folder.size() || isSeparator(folder.back()) || isSeparator(path[folder.size()]);
}

}  // namespace platform
