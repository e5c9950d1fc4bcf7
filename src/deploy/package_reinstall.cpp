#include "deploy/package_reinstall.h"

#include <vector>

#include "deploy/process_runner.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

const char* const kKeptFolder = ".\\journal\\known-good";
const char* const kKeptPrefix = "brimlock-agent-package-";
const char* const kKeptSuffix = ".exe";

// The versions whose packages are kept, from the file names.
std::vector<std::string> keptVersions() {
    std::vector<std::string> names;
    std::vector<std::string> versions;
    if (platform::listDirectory(kKeptFolder, names) != 0) return versions;
    const std::string prefix = kKeptPrefix;
    const std::string suffix = kKeptSuffix;
    for (const std::string& name : names) {
        if (name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            versions.push_back(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
        }
    }
    return versions;
}

}  // namespace

std::string keptPackagePath(const std::string& version) {
    return std::string(kKeptFolder) + "\\" + kKeptPrefix + version + kKeptSuffix;
}

std::string reinstallPreviousPackage(const UpdateRecord& record) {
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
    const platform::ProgramRun run =
        platform::runHidden(package, std::string(), static_cast<uint32_t>(record.scriptTimeout));
    const int32_t result = run.outcome == platform::ProgramRun::Exited ? programResult(run.exitCode) : -1;
    getLogger().logLine(result == 0 ? kInfo : kError, "reinstall of version %s: execute %s, ret = %d.\n",
                        quotedText(version).c_str(), package.c_str(), result);
    if (result == 0) return "";
    return " The system's installer may still name the new version: the package of version " + version +
           " ended with " + std::to_string(result) + ".";
}
