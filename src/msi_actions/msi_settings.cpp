#include "msi_actions/msi_settings.h"

#include "agent/setting_table.h"

#include <cctype>
#include <sstream>

namespace msi_actions {
namespace {

// The agent reads at most this many characters of a text value.
constexpr size_t kLongestValue = 1023;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        result.push_back(line);
    }
    return result;
}

// The setting name of a ";name=default" line, or empty for any other line.
std::string commentedSetting(const std::string& line) {
    if (line.size() < 3 || line[0] != ';' || !std::isalpha(static_cast<unsigned char>(line[1]))) return "";
    size_t end = 1;
    while (end < line.size() && std::isalnum(static_cast<unsigned char>(line[end]))) ++end;
    return end < line.size() && line[end] == '=' ? line.substr(1, end - 1) : "";
}

bool isSection(const std::string& line) { return !line.empty() && line[0] == '['; }

// The agent trims blanks and removes one pair of matching quotes around a value;
// quotes keep such a value as it was given.
std::string writtenValue(const std::string& value) {
    const char first = value.front();
    const char last = value.back();
    const bool needsQuotes = first == ' ' || first == '\t' || last == ' ' || last == '\t' ||
                             ((first == '"' || first == '\'') && last == first && value.size() >= 2);
    return needsQuotes ? "\"" + value + "\"" : value;
}

}  // namespace

std::vector<std::string> settingNames(const std::string& defaults) {
    std::vector<std::string> names;
    bool inAll = false;
    for (const std::string& line : lines(defaults)) {
        if (isSection(line)) {
            inAll = line == "[All]";
            continue;
        }
        const std::string name = inAll ? commentedSetting(line) : "";
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

std::string propertyName(const std::string& settingName) {
    std::string name = settingName;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

std::vector<std::string> hiddenProperties() {
    std::vector<std::string> names;
    for (const SettingRow& row : kSettingRows) {
        if (row.hidden) names.push_back(propertyName(row.name));
    }
    return names;
}

std::optional<std::string> renderSettings(const std::string& defaults, const std::vector<GivenSetting>& given,
                                          std::string& error) {
    for (const GivenSetting& setting : given) {
        if (setting.value.find_first_of("\r\n") != std::string::npos) {
            error = propertyName(setting.name) + " holds a line break, which base.conf cannot hold";
            return std::nullopt;
        }
        if (setting.value.size() > kLongestValue) {
            error = propertyName(setting.name) + " is longer than the 1023 characters that the agent reads";
            return std::nullopt;
        }
    }
    std::string text;
    bool inAll = false;
    for (const std::string& line : lines(defaults)) {
        std::string out = line;
        if (isSection(line)) {
            inAll = line == "[All]";
        } else if (inAll) {
            const std::string name = commentedSetting(line);
            for (const GivenSetting& setting : given) {
                if (!name.empty() && setting.name == name && !setting.value.empty()) {
                    out = name + "=" + writtenValue(setting.value);
                }
            }
        }
        text += out + "\r\n";
    }
    return text;
}

std::string packFields(const std::vector<std::string>& fields) {
    static const char kDigits[] = "0123456789abcdef";
    std::string packed;
    for (const std::string& field : fields) {
        for (char c : field) {
            const auto byte = static_cast<unsigned char>(c);
            packed += kDigits[byte >> 4];
            packed += kDigits[byte & 0xf];
        }
        packed += '.';
    }
    return packed;
}

std::optional<std::vector<std::string>> unpackFields(const std::string& packed) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::vector<std::string> fields;
    std::string field;
    size_t at = 0;
    while (at < packed.size()) {
        if (packed[at] == '.') {
            fields.push_back(field);
            field.clear();
            at += 1;
            continue;
        }
        const int high = digit(packed[at]);
        const int low = at + 1 < packed.size() ? digit(packed[at + 1]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        field += static_cast<char>(high * 16 + low);
        at += 2;
    }
    // Every field ends with its '.'.
    if (!field.empty()) return std::nullopt;
    return fields;
}

const std::vector<std::string>& purgedFiles() {
    static const std::vector<std::string> files = {"etc\\base.conf", "status.json", "status.json.tmp", "agent.lock",
                                                   "installer.exe"};
    return files;
}

const std::vector<std::string>& updateLeftoverFiles() {
    static const std::vector<std::string> files = {"pvBrimlock.exe.old", "logs\\msiexec-update.log",
                                                   "logs\\msiexec-rollback.log"};
    return files;
}

const std::vector<std::string>& purgedFolders() {
    static const std::vector<std::string> folders = {"logs", "modules", "journal"};
    return folders;
}

}  // namespace msi_actions
