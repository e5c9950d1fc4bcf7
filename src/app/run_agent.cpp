#include "app/run_agent.h"

#include <curl/curl.h>

#include "agent/agent.h"
#include "log/logger.h"
#include "platform/clock.h"
#include "platform/system_info.h"

std::string executableDirectory(const std::string& executablePath) {
    size_t cut = executablePath.find_last_of("\\/");
    if (cut == std::string::npos) return std::string();
    // An executable in the root keeps its root: "C:" on Windows, "/" on POSIX.
    if (cut == 0) return executablePath.substr(0, 1);
    return executablePath.substr(0, cut);
}

void runAgent(bool resetOnly) {
    std::string directory = executableDirectory(platform::executablePath());
    if (!directory.empty()) platform::setWorkingDirectory(directory);

    CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    if (code != CURLE_OK) {
        getLogger().logLine(kError, "curl_global_init() failed: %s\n", curl_easy_strerror(code));
        return;
    }

    if (resetOnly) {
        Agent agent;
        agent.resetState();
        platform::exitProcess(0);
        return;
    }
    // The agent names the file it reads and the settings it runs with; the one-shot
    // reset keeps its log as it is.
    logSettingsFile(kConfigFile);
    Agent agent;
    getLogger().logLine(kInfo, "%s\n", describeSettings(agent.settings()).c_str());
    agent.runLoop();
}
