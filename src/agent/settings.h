#pragma once
// The agent's settings, read once from .\etc\base.conf, section All.

#include <cstdint>
#include <string>
#include <vector>

#include "client/client_settings.h"
#include "deploy/deploy_settings.h"

// The cloud's instance-metadata service, the default of metadataHost.
inline constexpr const char* kDefaultMetadataHost = "169.254.169.254";

// The settings of the file have their defaults, bounds and texts in one table
// (agent/setting_table.h, kSettingRows), whose rows point at their fields here: a
// setting the client or deployment reads lives in the part handed to it, so that a
// new one is a field of that part and a row of the table.
struct AgentSettings {
    // The defaults of the table's rows; the derived fields as for a missing file.
    AgentSettings();

    // Handed to the client (Agent::clientSettings) with the host's client pair:
    // url, password, metadataHost and the transfer settings (client.transfer:
    // timeout, useCA, caPath, proxy, noProxy) read; reportUrl, isHttps and osType
    // derived.
    ClientSettings client;
    // Handed to deployment (Agent::deploySettings) with client.transfer, as the
    // downloads go with the exchanges' transfer settings, and the agent's hooks:
    // scriptTimeout read; maxPackageSize (bytes), packageKeys and installRoots
    // derived from the texts below. Its own transfer member is not read.
    DeploySettings deploy;

    // The agent's own.
    int32_t checktime = 0;          // iterations from one CheckModules exchange to the next
    int32_t interval = 0;           // pause after each iteration in milliseconds (file: seconds)
    int32_t maxPackageSize = 0;     // MiB a package download may take, as the file gives it; 0: free space only
    std::string clientCert;         // https only: the host's certificate (PEM; Windows: PFX or store path)
    std::string clientKey;          // its private key (PEM); empty with a PFX file or a store certificate
    std::string clientKeyPassword;  // the key's or PFX file's password; never logged
    int32_t startSplay = 0;         // seconds; the first contact waits a random time up to this
    int32_t updateDeadline = 0;     // seconds from an agent update's installer to its commit
    int32_t agentUpdates = 0;       // 1: the control server may update the agent (moduleId 6); 0: refused
    int32_t systemLog = 0;          // 1: lifecycle events also go to journald or the Windows event log
    std::string metricsFile;        // the Prometheus text file written after each iteration; empty: none
    std::string packageKeys;        // minisign public keys of signed packages, as the file gives them
    std::string installRoots;       // folders every installPath must lie inside, as the file gives them
    // The ERROR lines of the settings' faults as loadSettings logged them (without
    // their line end), for the system's log once it is known to be wanted.
    std::vector<std::string> faults;
};

// The largest maxPackageSize, in MiB: one TiB.
inline constexpr int32_t kMaxPackageSizeMiB = 1048576;

// The largest startSplay, in seconds: one day.
inline constexpr int32_t kMaxStartSplay = 86400;

// The bounds of updateDeadline, in seconds: room for the five probes of the new
// version and its start, and one day.
inline constexpr int32_t kMinUpdateDeadline = 360;
inline constexpr int32_t kMaxUpdateDeadline = 86400;

// The most bytes of a text setting that are read, as GetPrivateProfileStringA with
// a buffer of 1024 characters takes them; a longer value is cut, and the cut logged.
inline constexpr unsigned kTextSettingLimit = 1023;

inline constexpr const char* kConfigFile = ".\\etc\\base.conf";
inline constexpr const char* kConfigSection = "All";

// Reads each setting of the table from the profile file, applying its default and
// bounds and logging its bound messages, then derives the others. Never fails:
// every problem ends in a default.
AgentSettings loadSettings(const std::string& file);

// The setting packageKeys alone, read and decoded as loadSettings does, without a
// log line: the keys an update's watcher checks kept packages against.
PackageKeys loadPackageKeys(const std::string& file);

// Logs which settings file is read, with its full path, and whether it exists: a
// missing or misspelt file otherwise runs silently on the defaults.
void logSettingsFile(const std::string& file);

// One line of the effective settings, "key=value" for each row of the table in its
// order, separated by blanks, texts in quotes, numbers as the file gives them
// (interval in seconds); the password shows as *** when there is one, and a URL's
// user-info as ***.
std::string describeSettings(const AgentSettings& settings);
