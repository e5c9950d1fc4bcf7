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
        if (row.integer.isSet()) row.integer.of(*this) = row.defaultNumber * row.scale;
        if (row.text.isSet()) row.text.of(*this) = row.defaultText;
    }
}

AgentSettings loadSettings(const std::string& file) {
    AgentSettings s;
    bool keysCut = false;
    for (const SettingRow& row : kSettingRows) {
        if (row.integer.isSet()) row.integer.of(s) = readInteger(file, row, s.faults);
        if (!row.text.isSet()) continue;
        bool cut = false;
        row.text.of(s) = readText(file, row, cut, s.faults);
        if (row.text.agent == &AgentSettings::packageKeys) keysCut = cut;
    }
    ClientSettings& client = s.client;
    TransferSettings& transfer = s.client.transfer;
    DeploySettings& deploy = s.deploy;
    client.osType = getOsType();
    // A key that does not decode is named; it is not dropped, so that every install is
    // refused rather than checked against fewer keys than meant. So is a list that
    // names no key or lost its end to the cut: signatures are never off by mistake.
    deploy.packageKeys = parsePackageKeys(s.packageKeys, keysCut);
    for (const std::string& invalid : deploy.packageKeys.invalid) {
        logFault(s.faults,
                 formattedText("invalid package key: %s, every install is refused", quotedText(invalid).c_str()));
    }
    if (deploy.packageKeys.fault == PackageKeysFault::NoKey) {
        logFault(s.faults, "invalid package keys: the setting names no key, every install is refused");
    } else if (deploy.packageKeys.fault == PackageKeysFault::Cut) {
        logFault(s.faults, "invalid package keys: the setting is cut, every install is refused");
    }
    deploy.installRoots = parseInstallRoots(s.installRoots);
    for (const std::string& invalid : invalidInstallRoots(deploy.installRoots)) {
        logFault(s.faults,
                 formattedText("invalid install root: %s, it is not an absolute path", quotedText(invalid).c_str()));
    }
    // Deployment takes it in bytes.
    deploy.maxPackageSize = static_cast<uint64_t>(s.maxPackageSize) * 1024 * 1024;
    client.isHttps = client.url.compare(0, 8, "https://") == 0;
    // useCA and caPath count for an https url only, caPath for a useCA of exactly 1.
    if (!client.isHttps) transfer.useCA = 0;
    if (transfer.useCA != 1) transfer.caPath.clear();
    // A client certificate is presented over TLS only.
    if (!client.isHttps) {
        s.clientCert.clear();
        s.clientKey.clear();
        s.clientKeyPassword.clear();
    }
    // Reports go to the same address as the poll, with the same TLS settings, so the
    // password in their envelopes never crosses the network in clear text.
    client.reportUrl = client.url;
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
        getLogger().logLine(kError, "settings file %s not found, every setting has its default\n",
                            quotedText(path).c_str());
    }
}

std::string describeSettings(const AgentSettings& s) {
    std::string line = "settings:";
    for (const SettingRow& row : kSettingRows) {
        if ((row.shown == SettingShown::KeyIds || row.shown == SettingShown::TextIfSet ||
             row.shown == SettingShown::SecretIfSet) &&
            row.text.of(s).empty()) {
            continue;
        }
        if (row.shown == SettingShown::NumberUnlessDefault && row.integer.of(s) == row.defaultNumber * row.scale) {
            continue;
        }
        line += std::string(" ") + row.name + "=";
        if (row.integer.isSet()) {
            line += std::to_string(row.integer.of(s) / row.scale);
        } else if (row.shown == SettingShown::KeyIds) {
            // The keys as read, with their faults: the text alone does not say it was cut.
            line += "\"" + describePackageKeys(s.deploy.packageKeys) + "\"";
        } else {
            line += "\"" + shownText(row, row.text.of(s)) + "\"";
        }
    }
    return line;
}
