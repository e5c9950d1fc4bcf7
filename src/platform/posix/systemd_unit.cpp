#include "platform/posix/systemd_unit.h"

#include <sstream>

namespace platform::posix {
namespace {

bool isSectionHeader(const std::string& line) { return !line.empty() && line[0] == '['; }

bool hasControlCharacter(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

bool isKeyLine(const std::string& line, const std::string& key) {
    return line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=';
}

}  // namespace

UnitFile::UnitFile(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines_.push_back(line);
}

std::string UnitFile::text() const {
    std::string out;
    for (const std::string& line : lines_) out += line + "\n";
    return out;
}

bool UnitFile::findSection(const std::string& section, size_t& header, size_t& end) const {
    const std::string wanted = "[" + section + "]";
    for (header = 0; header < lines_.size(); ++header) {
        if (lines_[header] == wanted) break;
    }
    if (header == lines_.size()) return false;
    for (end = header + 1; end < lines_.size() && !isSectionHeader(lines_[end]); ++end) {
    }
    return true;
}

std::optional<std::string> UnitFile::value(const std::string& section, const std::string& key) const {
    size_t header = 0, end = 0;
    if (!findSection(section, header, end)) return std::nullopt;
    for (size_t i = header + 1; i < end; ++i) {
        if (isKeyLine(lines_[i], key)) return lines_[i].substr(key.size() + 1);
    }
    return std::nullopt;
}

void UnitFile::set(const std::string& section, const std::string& key, const std::string& value) {
    const std::string line = key + "=" + value;
    size_t header = 0, end = 0;
    if (!findSection(section, header, end)) {
        if (!lines_.empty() && !lines_.back().empty()) lines_.push_back("");
        lines_.push_back("[" + section + "]");
        lines_.push_back(line);
        return;
    }
    for (size_t i = header + 1; i < end; ++i) {
        if (isKeyLine(lines_[i], key)) {
            lines_[i] = line;
            return;
        }
    }
    // After the section's last key, before the blank lines that separate it.
    size_t at = end;
    while (at > header + 1 && lines_[at - 1].empty()) --at;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), line);
}

void UnitFile::remove(const std::string& section, const std::string& key) {
    size_t header = 0, end = 0;
    if (!findSection(section, header, end)) return;
    for (size_t i = end; i > header + 1; --i) {
        if (isKeyLine(lines_[i - 1], key)) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i - 1));
    }
}

std::string serviceUnitText(const std::string& displayName, const std::string& execStart) {
    return "[Unit]\n"
           "Description=" +
           displayName +
           "\n"
           "X-DisplayName=" +
           displayName +
           "\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" +
           execStart +
           "\n"
           "User=root\n"
           "KillMode=process\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

std::string unitDescription(const std::string& displayName, const std::string& description) {
    if (description.empty()) return displayName;
    if (displayName.empty()) return description;
    return displayName + ": " + description;
}

std::optional<std::string> unitText(const std::string& text) {
    if (hasControlCharacter(text)) return std::nullopt;
    std::string out;
    for (char c : text) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

std::optional<std::string> execStartValue(const std::string& binaryPath) {
    std::string path = binaryPath;
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
    if (path.empty() || path[0] != '/' || path.find('"') != std::string::npos || hasControlCharacter(path)) {
        return std::nullopt;
    }
    std::string out = "\"";
    for (char c : path) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '%') {
            out += "%%";
        } else if (c == '$') {
            out += "$$";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string restartSecValue(unsigned delayMs) {
    if (delayMs % 1000 == 0) return std::to_string(delayMs / 1000);
    return std::to_string(delayMs) + "ms";
}

}  // namespace platform::posix
