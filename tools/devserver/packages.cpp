#include "packages.h"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

const char* const kInstallPathPlaceholder = "@BRIMLOCK_INSTALL_PATH@";

namespace {

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

bool isPackageName(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    for (char c : name) {
        if (!isAsciiAlnum(c) && c != '.' && c != '_' && c != '-' && c != '+') return false;
    }
    return true;
}

bool isBakeableInstallPath(const std::string& path) {
    if (path.empty()) return false;
    for (char c : path) {
        if (!isAsciiAlnum(c) && std::string(" /\\._-+,:@=").find(c) == std::string::npos) return false;
    }
    return true;
}

Package loadPackage(const std::string& folder, const std::string& name, const std::string& installPath) {
    Package package;
    if (!isPackageName(name)) {
        package.error = "not a package name: " + name;
        return package;
    }
    fs::path file = fs::path(folder.empty() ? "." : folder) / name;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        package.error = "no package file " + file.string();
        return package;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in.good() && !in.eof()) {
        package.error = "cannot read " + file.string();
        return package;
    }
    package.bytes = content.str();
    package.hasPlaceholder = package.bytes.find(kInstallPathPlaceholder) != std::string::npos;
    if (package.hasPlaceholder && !installPath.empty()) {
        if (!isBakeableInstallPath(installPath)) {
            package.error = "install path cannot be baked into " + name + ": " + installPath;
            package.bytes.clear();
            return package;
        }
        replaceAll(package.bytes, kInstallPathPlaceholder, installPath);
    }
    package.ok = true;
    return package;
}

std::string md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0f];
    }
    return text;
}

std::string percentEncode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isAsciiAlnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
    }
    return out;
}
