#include "agent/settings.h"

#include "agent/os_type.h"
#include "agent/setting_table.h"

#include <cctype>

#include "log/formatted_text.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/system_info.h"

namespace {

// Empty, "host[:port]", or a URL of a scheme libcurl speaks to a proxy; no blank
// or control character anywhere.
bool isProxyAddress(const std::string& proxy) {
    for (unsigned char c : proxy) {
        if (c <= 0x20 || c == 0x7F) return false;
    }
    const size_t scheme = proxy.find("://");
    if (scheme == std::string::npos) return true;
    std::string name = proxy.substr(0, scheme);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const char* const schemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    for (const char* known : schemes) {
        if (name == known) return proxy.size() > scheme + 3;
    }
    return false;
}

bool passes(SettingCheck check, const std::string& value) {
    switch (check) {
        case SettingCheck::None:
            return true;
        case SettingCheck::ProxyAddress:
            return isProxyAddress(value);
    }
    return true;
}

// A text as the settings line and the messages show it.
std::string shownText(const SettingRow& row, const std::string& value) {
    switch (row.shown) {
        case SettingShown::Url:
            return quotedUrl(value);
        case SettingShown::Secret:
        case SettingShown::SecretIfSet:
            return value.empty() ? "" : "***";
        case SettingShown::KeyIds:
            return describePackageKeys(parsePackageKeys(value));
        case SettingShown::Number:
        case SettingShown::NumberUnlessDefault:
        case SettingShown::Text:
        case SettingShown::TextIfSet:
            break;
    }
    return quotedText(value);
}

// A fault of the file: its ERROR line, kept for the system's log.
void logFault(std::vector<std::string>& faults, const std::string& text) {
    getLogger().logLine(kError, "%s\n", text.c_str());
    faults.push_back(text);
}

int32_t readInteger(const std::string& file, const SettingRow& row, std::vector<std::string>& faults) {
    int32_t value = platform::readProfileInt(kConfigSection, row.name, row.defaultNumber, file);
    if (value < row.lowest) {
        logFault(faults, formattedText("invalid %s: %d, use default: %d", row.label, value, row.belowLowest));
        value = row.belowLowest;
    } else if (value > row.highest) {
        logFault(faults, formattedText("invalid %s: %d, use maximum: %d", row.label, value, row.highest));
        value = row.highest;
    }
    return value * row.scale;
}

// Read as GetPrivateProfileStringA with a buffer of 1024 characters: a value is cut
// to its first 1023, and `cut` says so.
std::string readText(const std::string& file, const SettingRow& row, bool& cut, std::vector<std::string>& faults) {
    std::string value =
        platform::readProfileString(kConfigSection, row.name, row.defaultText, file, kTextSettingLimit + 1, &cut);
    // A cut value is still used (a cut url fails at its exchange), but not silently.
    if (cut) {
        logFault(faults, formattedText("setting %s is longer than %u bytes, only its first %u are read", row.name,
                                       kTextSettingLimit, kTextSettingLimit));
    }
    if (!passes(row.check, value)) {
        const std::string fallback = *row.defaultText == '\0' ? "none" : shownText(row, row.defaultText);
        logFault(faults, formattedText("invalid %s: %s, use default: %s", row.label, shownText(row, value).c_str(),
                                       fallback.c_str()));
        value = row.defaultText;
    }
    return value;
}

}  // namespace

AgentSettings::AgentSettings() {
    for (const SettingRow& row : kSettingRows) {
        if (row.integer != nullptr) this->*row.integer = row.defaultNumber * row.scale;
        if (row.text != nullptr) this->*row.text = row.defaultText;
    }
}

AgentSettings loadSettings(const std::string& file) {
    AgentSettings s;
    bool keysCut = false;
    for (const SettingRow& row : kSettingRows) {
        if (row.integer != nullptr) s.*row.integer = readInteger(file, row, s.faults);
        if (row.text == nullptr) continue;
        bool cut = false;
        s.*row.text = readText(file, row, cut, s.faults);
        if (row.text == &AgentSettings::packageKeys) keysCut = cut;
    }
    s.osType = getOsType();
    // A key that does not decode is named; it is not dropped, so that every install is
    // refused rather than checked against fewer keys than meant. So is a list that
    // names no key or lost its end to the cut: signatures are never off by mistake.
    s.pinnedKeys = parsePackageKeys(s.packageKeys, keysCut);
    for (const std::string& invalid : s.pinnedKeys.invalid) {
        logFault(s.faults,
                 formattedText("invalid package key: %s, every install is refused", quotedText(invalid).c_str()));
    }
    if (s.pinnedKeys.fault == PackageKeysFault::NoKey) {
        logFault(s.faults, "invalid package keys: the setting names no key, every install is refused");
    } else if (s.pinnedKeys.fault == PackageKeysFault::Cut) {
        logFault(s.faults, "invalid package keys: the setting is cut, every install is refused");
    }
    s.installRootFolders = parseInstallRoots(s.installRoots);
    for (const std::string& invalid : invalidInstallRoots(s.installRootFolders)) {
        logFault(s.faults, formattedText("invalid install root: %s, it is not an absolute path", quotedText(invalid).c_str()));
    }
    s.isHttps = s.url.compare(0, 8, "https://") == 0;
    // useCA and caPath count for an https url only, caPath for a useCA of exactly 1.
    if (!s.isHttps) s.useCA = 0;
    if (s.useCA != 1) s.caPath.clear();
    // A client certificate is presented over TLS only.
    if (!s.isHttps) {
        s.clientCert.clear();
        s.clientKey.clear();
        s.clientKeyPassword.clear();
    }
    // Reports go to the same address as the poll, with the same TLS settings, so the
    // password in their envelopes never crosses the network in clear text.
    s.reportUrl = s.url;
    return s;
}

PackageKeys loadPackageKeys(const std::string& file) {
    return parsePackageKeys(platform::readProfileString(kConfigSection, "packageKeys", "", file, 1024));
}

void logSettingsFile(const std::string& file) {
    std::string path = platform::nativePath(file);
    const std::string directory = platform::workingDirectory();
    // ".\etc\base.conf" becomes the directory followed by "\etc\base.conf".
    if (!directory.empty() && path.size() > 1 && path[0] == '.') path = directory + path.substr(1);
    if (platform::pathExists(file)) {
        getLogger().logLine(kInfo, "settings file %s found\n", quotedText(path).c_str());
    } else {
        getLogger().logLine(kError, "settings file %s not found, every setting has its default\n", quotedText(path).c_str());
    }
}

std::string describeSettings(const AgentSettings& s) {
    std::string line = "settings:";
    for (const SettingRow& row : kSettingRows) {
        if ((row.shown == SettingShown::KeyIds || row.shown == SettingShown::TextIfSet ||
             row.shown == SettingShown::SecretIfSet) &&
            (s.*row.text).empty()) {
            continue;
        }
        if (row.shown == SettingShown::NumberUnlessDefault && s.*row.integer == row.defaultNumber * row.scale) {
            continue;
        }
        line += std::string(" ") + row.name + "=";
        if (row.integer != nullptr) {
            line += std::to_string(s.*row.integer / row.scale);
        } else if (row.shown == SettingShown::KeyIds) {
            // The keys as read, with their faults: the text alone does not say it was cut.
            line += "\"" + describePackageKeys(s.pinnedKeys) + "\"";
        } else {
            line += "\"" + shownText(row, s.*row.text) + "\"";
        }
    }
    return line;
}
