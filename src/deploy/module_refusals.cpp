#include "deploy/module_refusals.h"

#include "log/logger.h"
#include "log/quoted_text.h"
#include "log/status_message.h"
#include "platform/paths.h"
#include "platform/system_info.h"

namespace {

void refuse(const char* what, const std::string& text, const char* reason) {
    formatStatusMessage("refused %s %s: %s.", what, quotedText(text).c_str(), reason);
    getLogger().logLine(kError, "%s\n", statusMessage());
}

// The folder of the agent's executable, normalised; empty when unknown.
std::string agentFolder() {
    const std::string executable = platform::executablePath();
    const size_t cut = executable.find_last_of("\\/");
    if (cut == std::string::npos) return std::string();
    return platform::normalisedAbsolutePath(cut == 0 ? executable.substr(0, 1) : executable.substr(0, cut));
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
    if (reason == nullptr) return false;
    refuse("installPath", installPath, reason);
    return true;
}
