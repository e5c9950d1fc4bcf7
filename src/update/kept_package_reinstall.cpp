#include "update/kept_package_reinstall.h"

#include <vector>

#include "deploy/package_digests.h"
#include "deploy/process_runner.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/system_installer.h"
#include "update/kept_package.h"

namespace {

// The installer's verbose log of a rollback's reinstall, beside the agent's log.
const char* const kReinstallLog = ".\\logs\\msiexec-rollback.log";

// The versions whose packages are kept, from the file names.
std::vector<std::string> keptVersions() {
    std::vector<std::string> names;
    std::vector<std::string> versions;
    if (platform::listDirectory(kKnownGoodFolder, names) != 0) return versions;
    for (const std::string& name : names) {
        const std::string version = keptPackageVersion(name);
        if (!version.empty()) versions.push_back(version);
    }
    return versions;
}

// Windows: the kept MSI through msiexec, into the agent's folder (the working
// directory), allowed below the version installed. Linux: the kept update package
// itself.
int32_t runKeptPackage(const std::string& package, uint32_t timeoutSeconds) {
    if (std::string(keptPackageSuffix()) == ".msi") {
        platform::setEnvironmentValue(kAgentUpdateEnvironment, "1");
        const platform::ProgramRun run =
            platform::runSystemInstaller(package, kReinstallLog, agentPackageProperties(platform::workingDirectory()),
                                         timeoutSeconds);
        if (platform::systemInstallerSucceeded(run)) return 0;
        return run.outcome == platform::ProgramRun::Exited ? static_cast<int32_t>(run.exitCode) : -1;
    }
    const platform::ProgramRun run = platform::runHidden(package, std::string(), timeoutSeconds);
    return run.outcome == platform::ProgramRun::Exited ? programResult(run.exitCode) : -1;
}

// The longest signature file read, as the download takes it.
constexpr size_t kSignatureLimit = 4096;

// Empty when the kept package may run: no key is pinned, or the signature beside
// it verifies against the pinned keys; otherwise why it may not. A package kept
// before the keys were set, or signed by a key rotated out since, does not run.
std::string keptPackageRefusal(const std::string& package, const PackageKeys& keys) {
    if (!keys.required()) return "";
    if (!keys.usable()) return "no valid key configured";
    std::string text;
    if (!platform::readFileUpTo(signaturePathOf(package), kSignatureLimit, text)) {
        return "no signature was kept beside it";
    }
    PackageDigests digests;
    if (!digestPackageFile(package, true, digests)) return "it cannot be read";
    return signatureFaultText(checkSignature(text, digests.hash, keys.keys));
}

}  // namespace

std::string reinstallPreviousPackage(const UpdateRecord& record, const PackageKeys& keys) {
    const std::string& version = record.previousVersion;
    const bool plainVersion = !version.empty() && version.find_first_of("\\/") == std::string::npos;
    const std::string package = keptPackagePath(version);
    if (!plainVersion || !platform::pathExists(package)) {
        for (const std::string& other : keptVersions()) {
            if (other == version) continue;
            getLogger().logLine(kError, "reinstall of version %s: no package of it was kept.\n",
                                quotedText(version).c_str());
            return " The system's installer still names version " + other + ": no package of version " + version +
                   " was kept to install it again.";
        }
        return "";
    }
    const std::string refusal = keptPackageRefusal(package, keys);
    if (!refusal.empty()) {
        getLogger().logLine(kError, "reinstall of version %s: %s not run, signature check error: %s.\n",
                            quotedText(version).c_str(), package.c_str(), refusal.c_str());
        return " The system's installer may still name the new version: the package of version " + version +
               " was not run, its signature check failed (" + refusal +
               "); the known-good executable was restored without it.";
    }
    const int32_t result = runKeptPackage(package, static_cast<uint32_t>(record.scriptTimeout));
    getLogger().logLine(result == 0 ? kInfo : kError, "reinstall of version %s: execute %s, ret = %d.\n",
                        quotedText(version).c_str(), platform::nativePath(package).c_str(), result);
    if (result == 0) return "";
    return " The system's installer may still name the new version: the package of version " + version +
           " ended with " + std::to_string(result) + ".";
}
