#include "agent/settings.h"

#include "agent/os_type.h"

#include <cctype>

#include "log/logger.h"
#include "log/quoted_text.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/system_info.h"

namespace {

int readInt(const std::string& file, const char* key, int defaultValue) {
    return platform::readProfileInt(kConfigSection, key, defaultValue, file);
}

std::string readIniString(const std::string& file, const char* key, const std::string& defaultValue) {
    return platform::readProfileString(kConfigSection, key, defaultValue, file, 1024);
}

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

// The largest interval, in seconds, whose milliseconds fit a signed 32-bit field.
constexpr int32_t kMaxIntervalSeconds = 2147483;

}  // namespace

AgentSettings loadSettings(const std::string& file) {
    AgentSettings s;

    s.checktime = readInt(file, "checktime", 10);
    if (s.checktime < 5) {
        getLogger().logLine(kError, "invalid check time: %d, use default: 5\n", s.checktime);
        s.checktime = 5;
    }

    int32_t intervalSeconds = readInt(file, "interval", 60);
    if (intervalSeconds < 60) {
        getLogger().logLine(kError, "invalid interval: %d, use default: 60\n", intervalSeconds);
        intervalSeconds = 60;
    } else if (intervalSeconds > kMaxIntervalSeconds) {
        // The field holds milliseconds in 32 bits; a larger value would wrap negative.
        getLogger().logLine(kError, "invalid interval: %d, use maximum: %d\n", intervalSeconds,
                            kMaxIntervalSeconds);
        intervalSeconds = kMaxIntervalSeconds;
    }
    s.interval = intervalSeconds * 1000;

    s.osType = getOsType();

    s.url = readIniString(file, "url", "");
    s.reportUrl = s.url;
    s.password = readIniString(file, "password", "");
    s.timeout = readInt(file, "timeout", 30);
    if (s.timeout <= 0) {
        // libcurl takes 0 as no limit and refuses a negative one, keeping no limit:
        // one stalled server would then hold the agent's only thread for ever.
        getLogger().logLine(kError, "invalid timeout: %d, use default: 30\n", s.timeout);
        s.timeout = 30;
    }
    s.metadataHost = readIniString(file, "metadataHost", kDefaultMetadataHost);

    s.scriptTimeout = readInt(file, "scriptTimeout", 1800);
    if (s.scriptTimeout < 0) {
        getLogger().logLine(kError, "invalid script timeout: %d, use default: 1800\n", s.scriptTimeout);
        s.scriptTimeout = 1800;
    }

    // No proxy unless the file names one: the environment's proxy variables are
    // never read, so a variable left in a service's environment cannot divert the
    // envelopes with the password.
    s.proxy = readIniString(file, "proxy", "");
    if (!isProxyAddress(s.proxy)) {
        getLogger().logLine(kError, "invalid proxy: %s, use default: none\n", quotedUrl(s.proxy).c_str());
        s.proxy.clear();
    }
    s.noProxy = readIniString(file, "noProxy", "");

    s.startSplay = readInt(file, "startSplay", 0);
    if (s.startSplay < 0) {
        getLogger().logLine(kError, "invalid start splay: %d, use default: 0\n", s.startSplay);
        s.startSplay = 0;
    } else if (s.startSplay > kMaxStartSplay) {
        getLogger().logLine(kError, "invalid start splay: %d, use maximum: %d\n", s.startSplay, kMaxStartSplay);
        s.startSplay = kMaxStartSplay;
    }

    s.updateDeadline = readInt(file, "updateDeadline", 900);
    if (s.updateDeadline < kMinUpdateDeadline) {
        getLogger().logLine(kError, "invalid update deadline: %d, use default: 900\n", s.updateDeadline);
        s.updateDeadline = 900;
    } else if (s.updateDeadline > kMaxUpdateDeadline) {
        getLogger().logLine(kError, "invalid update deadline: %d, use maximum: %d\n", s.updateDeadline,
                            kMaxUpdateDeadline);
        s.updateDeadline = kMaxUpdateDeadline;
    }

    s.packageKeys = parsePackageKeys(readIniString(file, "packageKeys", ""));
    for (const std::string& invalid : s.packageKeys.invalid) {
        getLogger().logLine(kError, "invalid package key: %s, every install is refused\n", quotedText(invalid).c_str());
    }

    s.isHttps = s.url.compare(0, 8, "https://") == 0;
    if (!s.isHttps) {
        s.useCA = 0;
        return s;
    }
    s.useCA = readInt(file, "useCA", 0);
    if (s.useCA == 1) s.caPath = readIniString(file, "caPath", "");
    // Reports go to the same https address as the poll, with the same TLS settings,
    // so the password in their envelopes never crosses the network in clear text.
    s.reportUrl = s.url;
    return s;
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
    auto number = [&line](const char* key, int32_t value) { line += std::string(" ") + key + "=" + std::to_string(value); };
    auto text = [&line](const char* key, const std::string& value) { line += std::string(" ") + key + "=\"" + value + "\""; };
    number("checktime", s.checktime);
    number("interval", s.interval / 1000);
    number("timeout", s.timeout);
    text("url", quotedUrl(s.url));
    number("useCA", s.useCA);
    text("caPath", quotedText(s.caPath));
    text("password", s.password.empty() ? "" : "***");
    text("metadataHost", quotedText(s.metadataHost));
    number("scriptTimeout", s.scriptTimeout);
    text("proxy", quotedUrl(s.proxy));
    text("noProxy", quotedText(s.noProxy));
    number("startSplay", s.startSplay);
    // Only the key ids: a line that names the setting only when it is set.
    if (s.packageKeys.required()) text("packageKeys", describePackageKeys(s.packageKeys));
    return line;
}
