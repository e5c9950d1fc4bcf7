#include "deploy/module_refusals.h"

#include "log/logger.h"
#include "log/quoted_text.h"
#include "log/status_message.h"
#include "platform/paths.h"
#include "platform/system_info.h"

namespace {

void refuse(const char* what, const std::string& text, const std::string& reason) {
    formatStatusMessage("refused %s %s: %s.", what, quotedText(text).c_str(), reason.c_str());
    getLogger().logLine(kError, "%s\n", statusMessage());
}

// The folder of the agent's executable, normalised; empty when unknown.
std::string agentFolder() {
    const std::string executable = platform::executablePath();
    const size_t cut = executable.find_last_of("\\/");
    if (cut == std::string::npos) return std::string();
    return platform::normalisedAbsolutePath(cut == 0 ? executable.substr(0, 1) : executable.substr(0, cut));
}

// Why an agent running as root must not run what lies at the path; empty when it may.
std::string distrust(const std::string& path) {
    const platform::PathTrust trust = platform::pathTrust(path);
    const std::string part = quotedText(trust.part);
    switch (trust.verdict) {
    case platform::PathTrust::Trusted:
        break;
    case platform::PathTrust::OwnedByOther:
        return part + " belongs to another user";
    case platform::PathTrust::WritableByOthers:
        return part + " can be written by other users";
    case platform::PathTrust::OpenToOthers:
        return part + " does not exist and another user may create it";
    }
    return std::string();
}

}  // namespace

bool refuseModuleName(const std::string& name) {
    if (platform::isPossibleFileName(name)) return false;
    refuse("module name", name, "it cannot be a file name on this system");
    return true;
}

bool refuseInstallPath(const std::string& installPath) {
    const char* reason = nullptr;
    const std::string normalised = platform::normalisedAbsolutePath(installPath);
    const std::string agent = agentFolder();
    if (installPath.empty()) {
        reason = "it is empty";
    } else if (normalised.empty()) {
        reason = "it is not an absolute path";
    } else if (platform::isFileSystemRoot(normalised)) {
        reason = "it is a file-system root";
    } else if (!agent.empty() && platform::isSameOrInside(normalised, agent)) {
        reason = "it is the agent's folder or inside it";
    } else if (!agent.empty() && platform::isSameOrInside(agent, normalised)) {
        // Its backup would move the agent's folder along.
        reason = "it holds the agent's folder";
    }
    if (reason != nullptr) {
        refuse("installPath", installPath, reason);
        return true;
    }
    const std::string untrusted = distrust(installPath);
    if (untrusted.empty()) return false;
    refuse("installPath", installPath, untrusted);
    return true;
}

bool refuseScript(const std::string& script) {
    const std::string untrusted = distrust(script);
    if (untrusted.empty()) return false;
    refuse("script", script, untrusted);
    return true;
}
