#include "agent/settings_file.h"

#include <algorithm>

#include "agent/setting_table.h"

namespace {

std::string commentLines(const std::string& text) {
    std::string out;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        out += "; " + text.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return out;
}

std::string boundsText(const SettingRow& row) {
    if (row.highest == std::numeric_limits<int32_t>::max()) return "at least " + std::to_string(row.lowest);
    return std::to_string(row.lowest) + " to " + std::to_string(row.highest);
}

std::string rowComment(const SettingRow& row) {
    std::string text = row.comment;
    const std::string placeholder = "{bounds}";
    const size_t at = text.find(placeholder);
    if (at != std::string::npos) text.replace(at, placeholder.size(), boundsText(row));
    return commentLines(text);
}

std::string defaultOf(const SettingRow& row) {
    return row.integer.isSet() ? std::to_string(row.defaultNumber) : std::string(row.defaultText);
}

}  // namespace

std::string settingsFileText(const std::string& header, const std::vector<std::pair<std::string, std::string>>& given) {
    std::string text = commentLines(header) + "[All]\n";
    for (const SettingRow& row : kSettingRows) {
        if (row.comment != nullptr) text += "\n" + rowComment(row);
        std::string line = ";" + std::string(row.name) + "=" + defaultOf(row);
        for (const auto& setting : given) {
            if (setting.first == row.name) line = setting.first + "=" + setting.second;
        }
        text += line + "\n";
    }
    return text;
}

std::string shippedSettingsFile() {
    return settingsFileText(
        "Settings of the Brimlock agent, read once when pvBrimlock starts: restart the\n"
        "service after a change. Lines starting with ';' are comments. Each setting is\n"
        "shown with its default; remove the ';' in front of one to change it. Set at\n"
        "least url and password.",
        {});
}

std::string exampleSettingsFile() {
    return settingsFileText(
        "Example configuration of the agent: copy it to etc/base.conf beside pvBrimlock.\n"
        "This one points at a development control server on loopback; the settings with\n"
        "a ';' in front keep their defaults.",
        {{"checktime", "5"},
         {"url", "http://127.0.0.1:8600/"},
         {"password", "dev-password"},
         {"metadataHost", "127.0.0.1:8600"}});
}
