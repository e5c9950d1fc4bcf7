#pragma once
// Where an update keeps the package of an agent version, so that a rollback to
// that version can put it back through the system's installer and the installer's
// record names the version that runs. Linux: the update package itself (a script
// carrying the .deb, run directly). Windows: the MSI (run by msiexec). Header only:
// the Windows update installer, which links the platform layer alone, names the
// same files.

#include <string>

#include "platform/system_installer.h"

// Where an update keeps the known-good copy of the agent's executable and the
// packages of its versions: inside the agent's folder, where no installer writes.
inline constexpr const char* kKnownGoodFolder = ".\\journal\\known-good";
// The same below a folder named otherwise than as the working directory (the MSI's
// actions name the agent's folder): "journal\known-good".
inline constexpr const char* kKnownGoodFolderInside = kKnownGoodFolder + 2;
inline constexpr const char* kKeptPackagePrefix = "brimlock-agent-package-";
// Set to 1 in msiexec's environment by the agent's own update and by its rollback:
// the removal of the version being replaced then leaves the update's files, the
// kept packages among them, also where no UPGRADINGPRODUCTCODE reaches that
// removal (Wine's msiexec removes the older product without it).
inline constexpr const char* kAgentUpdateEnvironment = "BRIMLOCK_AGENT_UPDATE";

// ".msi" where the system's installer runs the kept package (Windows), ".exe"
// where the update package itself is kept.
inline const char* keptPackageSuffix() { return platform::systemInstallerRunsPackages() ? ".msi" : ".exe"; }

// The properties with which the agent's update and its rollback run a kept MSI
// (Windows): it may go below the version installed, and it installs into the
// agent's folder `folder` (no trailing backslash) whatever the registry
// remembers, which a failed upgrade may have taken with the older product.
inline std::string agentPackageProperties(const std::string& folder) {
    return "ALLOWDOWNGRADE=1 INSTALLDIR=\"" + folder + "\"";
}

// .\journal\known-good\brimlock-agent-package-<version><suffix>.
inline std::string keptPackagePath(const std::string& version) {
    return std::string(kKnownGoodFolder) + "\\" + kKeptPackagePrefix + version + keptPackageSuffix();
}

// Beside each kept package and beside the update's package, as minisign -S puts a
// signature: the file's name with ".minisig" added. With packageKeys set, a
// rollback runs a kept package only when the signature beside it verifies against
// the keys in effect then.
inline constexpr const char* kSignatureSuffix = ".minisig";
inline std::string signaturePathOf(const std::string& file) { return file + kSignatureSuffix; }

// The version that a kept package's file name names; empty for any other name.
inline std::string keptPackageVersion(const std::string& fileName) {
    const std::string prefix = kKeptPackagePrefix;
    const std::string suffix = keptPackageSuffix();
    if (fileName.size() <= prefix.size() + suffix.size() || fileName.compare(0, prefix.size(), prefix) != 0 ||
        fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::string();
    }
    return fileName.substr(prefix.size(), fileName.size() - prefix.size() - suffix.size());
}
