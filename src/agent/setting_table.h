#pragma once
// The one table of the settings in section All of etc\base.conf: each row's name,
// field, default, bounds with the texts of their messages, how the settings line
// shows it, whether the installer hides it, and the comment above it in the
// shipped base.conf. The reading (loadSettings), the settings line
// (describeSettings), the shipped base.conf and its example (settingsFileText) and
// the installer's properties all come from it, in its order. Plain constant data,
// so that the installer can use it without the agent's code.
//
// A new setting is a field of the record that uses it (AgentSettings itself, or
// its part ClientSettings, TransferSettings or DeploySettings) and a row here that
// points at that field (integerSetting or textSetting, with .bounded, .checked,
// .scaledBy or .hiddenByTheInstaller as it needs); then
// `cmake --build --preset ci --target settings-files` writes packaging/base.conf
// and etc/base.conf.example again, which the settings test holds to the table.

#include <cstdint>
#include <limits>
#include <string>

#include "agent/settings.h"

// How the settings line shows a value.
enum class SettingShown {
    Number,               // as the file gives it (interval in seconds)
    Text,                 // in quotes, control characters escaped (quotedText)
    Url,                  // in quotes, a user-info as *** (quotedUrl)
    Secret,               // "***" when set, "" when empty
    NumberUnlessDefault,  // as Number, but left off the line while at its default, as for an agent without it
    KeyIds,               // in quotes, the key ids of minisign public keys (never a key); left off the
                          // line while empty, so that the line of an agent without it stays as it was
    TextIfSet,            // as Text, and left off the line while empty, as KeyIds
    SecretIfSet,          // as Secret, and left off the line while empty, as KeyIds
};

// A check of a text value beyond its length; a value that fails it gets the default.
enum class SettingCheck {
    None,
    ProxyAddress,  // empty, host[:port], or a URL of a scheme libcurl speaks to a proxy
};

// Where a row's value lives in AgentSettings: a field of its own, of the part
// handed to the client, of that part's transfer settings, or of deployment's part.
// At most one is set; none: the row has no value of this type.
template <typename T>
struct SettingField {
    T AgentSettings::*agent = nullptr;
    T ClientSettings::*client = nullptr;
    T TransferSettings::*transfer = nullptr;
    T DeploySettings::*deploy = nullptr;

    constexpr SettingField() = default;
    constexpr SettingField(T AgentSettings::*field) : agent(field) {}
    constexpr SettingField(T ClientSettings::*field) : client(field) {}
    constexpr SettingField(T TransferSettings::*field) : transfer(field) {}
    constexpr SettingField(T DeploySettings::*field) : deploy(field) {}

    constexpr bool isSet() const {
        return agent != nullptr || client != nullptr || transfer != nullptr || deploy != nullptr;
    }
    constexpr bool sameAs(const SettingField& other) const {
        return (agent != nullptr && agent == other.agent) || (client != nullptr && client == other.client) ||
               (transfer != nullptr && transfer == other.transfer) || (deploy != nullptr && deploy == other.deploy);
    }
    // The field in settings; only for a row where isSet().
    T& of(AgentSettings& settings) const {
        if (agent != nullptr) return settings.*agent;
        if (client != nullptr) return settings.client.*client;
        if (transfer != nullptr) return settings.client.transfer.*transfer;
        return settings.deploy.*deploy;
    }
    const T& of(const AgentSettings& settings) const {
        if (agent != nullptr) return settings.*agent;
        if (client != nullptr) return settings.client.*client;
        if (transfer != nullptr) return settings.client.transfer.*transfer;
        return settings.deploy.*deploy;
    }
};

struct SettingRow {
    const char* name = "";
    // Exactly one of the two fields is set.
    SettingField<int32_t> integer;
    SettingField<std::string> text;
    int32_t defaultNumber = 0;
    const char* defaultText = "";
    // Integers: a value below `lowest` becomes `belowLowest` ("invalid <label>: <value>,
    // use default: <belowLowest>"), one above `highest` becomes `highest` ("..., use
    // maximum: <highest>"). The field holds the value times `scale`.
    int32_t lowest = std::numeric_limits<int32_t>::min();
    int32_t belowLowest = 0;
    int32_t highest = std::numeric_limits<int32_t>::max();
    int32_t scale = 1;
    // Texts: a value that fails the check becomes the default ("invalid <label>: <value>,
    // use default: <default, or none>").
    SettingCheck check = SettingCheck::None;
    const char* label = "";
    SettingShown shown = SettingShown::Number;
    // Can hold a credential: the installer hides its property from its log.
    bool hidden = false;
    // The comment above the setting in base.conf, lines separated by '\n' ("; " is
    // put before each); "{bounds}" stands for "at least <lowest>" or "<lowest> to
    // <highest>". Null: the setting shares the comment of the row before.
    const char* comment = nullptr;

    constexpr SettingRow bounded(const char* what, int32_t least, int32_t belowLeast,
                                 int32_t most = std::numeric_limits<int32_t>::max()) const {
        SettingRow row = *this;
        row.label = what;
        row.lowest = least;
        row.belowLowest = belowLeast;
        row.highest = most;
        return row;
    }
    constexpr SettingRow scaledBy(int32_t factor) const {
        SettingRow row = *this;
        row.scale = factor;
        return row;
    }
    constexpr SettingRow checked(const char* what, SettingCheck how) const {
        SettingRow row = *this;
        row.label = what;
        row.check = how;
        return row;
    }
    constexpr SettingRow shownAs(SettingShown how) const {
        SettingRow row = *this;
        row.shown = how;
        return row;
    }
    constexpr SettingRow hiddenByTheInstaller() const {
        SettingRow row = *this;
        row.hidden = true;
        return row;
    }
};

constexpr SettingRow integerSetting(const char* name, SettingField<int32_t> field, int32_t defaultValue,
                                    const char* comment) {
    SettingRow row;
    row.name = name;
    row.integer = field;
    row.defaultNumber = defaultValue;
    row.comment = comment;
    return row;
}

constexpr SettingRow textSetting(const char* name, SettingField<std::string> field, const char* defaultValue,
                                 SettingShown shown, const char* comment) {
    SettingRow row;
    row.name = name;
    row.text = field;
    row.defaultText = defaultValue;
    row.shown = shown;
    row.comment = comment;
    return row;
}

// The largest interval, in seconds, whose milliseconds fit a signed 32-bit field.
inline constexpr int32_t kMaxIntervalSeconds = 2147483;

// In the order of the settings line and of base.conf.
inline constexpr SettingRow kSettingRows[] = {
    integerSetting("checktime", &AgentSettings::checktime, 10,
                   "CheckModules runs in every checktime-th loop iteration ({bounds}).")
        .bounded("check time", 5, 5),
    integerSetting("interval", &AgentSettings::interval, 60, "Pause after each loop iteration, in seconds ({bounds}).")
        .bounded("interval", 60, 60, kMaxIntervalSeconds)
        .scaledBy(1000),
    // libcurl takes 0 as no limit and refuses a negative one, keeping no limit: one
    // stalled server would then hold the agent's only thread for ever.
    integerSetting("timeout", &TransferSettings::timeout, 30,
                   "Whole-transfer limit of every exchange, metadata request and download, in\n"
                   "seconds ({bounds}).")
        .bounded("timeout", 1, 30),
    // Off by default: a package's Content-Length and the free space of the agent's
    // folder bound a download already; this also bounds a body sent without a length.
    integerSetting("maxPackageSize", &AgentSettings::maxPackageSize, 0,
                   "Largest package a download takes, in MiB ({bounds}); 0: no limit beyond the\n"
                   "free space of the agent's folder less a reserve of 64 MiB.")
        .bounded("max package size", 0, 0, kMaxPackageSizeMiB)
        .shownAs(SettingShown::NumberUnlessDefault),
    textSetting("url", &ClientSettings::url, "", SettingShown::Url,
                "The control server's address; https:// (lowercase) turns TLS on for every exchange.")
        .hiddenByTheInstaller(),
    integerSetting("useCA", &TransferSettings::useCA, 0,
                   "For an https url only: 1 makes the PEM file caPath the trust anchors,\n"
                   "0 uses the system's trust store."),
    textSetting("caPath", &TransferSettings::caPath, "", SettingShown::Text, nullptr),
    textSetting("password", &ClientSettings::password, "", SettingShown::Secret,
                "The credential the control server expects of its agents.")
        .hiddenByTheInstaller(),
    // Empty: no client certificate, and the exchange is as without these rows.
    textSetting("clientCert", &AgentSettings::clientCert, "", SettingShown::TextIfSet,
                "For an https url only: the host's own certificate, presented at every exchange with\n"
                "the control server, and its private key. Linux: PEM files; Windows: a PFX file as\n"
                "clientCert (clientKey empty), or LocalMachine\\MY\\<thumbprint> of the machine's store.\n"
                "Read again when they change; a new pair that cannot be used is refused and the\n"
                "last good one kept. clientKeyPassword: the key's (or the PFX file's) password."),
    textSetting("clientKey", &AgentSettings::clientKey, "", SettingShown::TextIfSet, nullptr),
    textSetting("clientKeyPassword", &AgentSettings::clientKeyPassword, "", SettingShown::SecretIfSet, nullptr)
        .hiddenByTheInstaller(),
    textSetting("metadataHost", &ClientSettings::metadataHost, kDefaultMetadataHost, SettingShown::Text,
                "The instance-metadata service that gives the uuid (host or host:port, plain HTTP)."),
    integerSetting("scriptTimeout", &DeploySettings::scriptTimeout, 1800,
                   "Longest run of one module script or installer, in seconds (0: no limit).")
        .bounded("script timeout", 0, 1800),
    // No proxy unless the file names one: the environment's proxy variables are never
    // read, so a variable left in a service's environment cannot divert the envelopes
    // with the password.
    textSetting("proxy", &TransferSettings::proxy, "", SettingShown::Url,
                "HTTP(S) proxy of the exchanges and package downloads, as host:port or a URL\n"
                "(http://user:pass@proxy:3128); empty: no proxy. The metadata request never uses it.")
        .checked("proxy", SettingCheck::ProxyAddress)
        .hiddenByTheInstaller(),
    textSetting("noProxy", &TransferSettings::noProxy, "", SettingShown::Text,
                "Hosts that go direct although proxy is set, separated by commas: host names (with\n"
                "their subdomains), .domains, IP addresses, ranges such as 10.0.0.0/8, or * for all."),
    integerSetting("startSplay", &AgentSettings::startSplay, 0,
                   "Before its first contact with the control server the agent waits a random time\n"
                   "of 0 to startSplay seconds ({bounds}), so that a fleet started at once does not\n"
                   "poll in step.")
        .bounded("start splay", 0, 0, kMaxStartSplay),
    integerSetting("updateDeadline", &AgentSettings::updateDeadline, 900,
                   "An update of the agent itself (the entry with moduleId 6) must commit within this\n"
                   "many seconds from the end of its installer, where the new version starts\n"
                   "({bounds}), or the watcher puts the previous version back.")
        .bounded("update deadline", kMinUpdateDeadline, 900, kMaxUpdateDeadline),
    integerSetting("agentUpdates", &AgentSettings::agentUpdates, 1,
                   "1: the control server may update the agent itself (the entry with moduleId 6);\n"
                   "0: this host takes no such update, the entry is refused and reported with status 1.")
        .bounded("agent updates", 0, 1, 1),
    integerSetting("systemLog", &AgentSettings::systemLog, 1,
                   "1: the agent's lifecycle events (its start and stop, installs, rollbacks, removals,\n"
                   "its own update, refused packages and places) also go to the system's log:\n"
                   "journald on Linux, the Application event log on Windows (source pvBrimlock);\n"
                   "0: to the agent's own log only.")
        .bounded("system log", 0, 1, 1)
        .shownAs(SettingShown::NumberUnlessDefault),
    textSetting("metricsFile", &AgentSettings::metricsFile, "", SettingShown::TextIfSet,
                "A file that holds the agent's metrics in Prometheus' text format, rewritten after\n"
                "each loop iteration that changed them, for the textfile collector of node_exporter\n"
                "or windows_exporter (a name ending in .prom in its folder); empty: none."),
    // Checked when the file is read (loadSettings): each key that does not decode is
    // named, and every install is then refused.
    textSetting("packageKeys", &AgentSettings::packageKeys, "", SettingShown::KeyIds,
                "Minisign public keys that every package must be signed with, separated by commas:\n"
                "each the second line of a public key file of minisign -G (RW...). With a key set,\n"
                "the agent fetches <package uri>.minisig beside each package and runs nothing whose\n"
                "signature does not verify; a key that is not valid refuses every install. Empty:\n"
                "packages are not signed. Two keys pinned at once let a key be rotated."),
    // Checked when the file is read (loadSettings): an item that is not an absolute
    // path is named, and holds no installPath.
    textSetting("installRoots", &AgentSettings::installRoots, "", SettingShown::TextIfSet,
                "Folders that every installPath must lie inside, separated by commas; the update of the\n"
                "agent itself (moduleId 6) too. An installPath outside all of them, or one of them\n"
                "itself, is refused. Empty: any folder that is not the system's or the agent's own."),
};

// What every row must hold, checked when the table is compiled: one field, not
// shared with another row; a default inside its bounds; a label for each message
// it can log; a comment above the first row.
constexpr bool settingRowsAreWhole() {
    constexpr size_t count = sizeof kSettingRows / sizeof kSettingRows[0];
    for (size_t i = 0; i < count; ++i) {
        const SettingRow& row = kSettingRows[i];
        if (row.integer.isSet() == row.text.isSet()) return false;
        if (row.integer.isSet() && (row.defaultNumber < row.lowest || row.defaultNumber > row.highest ||
                                    row.belowLowest < row.lowest || row.belowLowest > row.highest)) {
            return false;
        }
        const bool bounded = row.lowest != std::numeric_limits<int32_t>::min() ||
                             row.highest != std::numeric_limits<int32_t>::max();
        if ((bounded || row.check != SettingCheck::None) && *row.label == '\0') return false;
        if (i == 0 && row.comment == nullptr) return false;
        for (size_t j = 0; j < i; ++j) {
            const SettingRow& earlier = kSettingRows[j];
            if (row.integer.sameAs(earlier.integer) || row.text.sameAs(earlier.text)) {
                return false;
            }
        }
    }
    return true;
}
static_assert(settingRowsAreWhole(), "a row of kSettingRows is incomplete or shares a field");
