#include "app/run_agent.h"

#include <curl/curl.h>

#include "agent/agent.h"
#include "log/console_log.h"
#include "log/logger.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process_lock.h"
#include "platform/system_info.h"

std::string executableDirectory(const std::string& executablePath) {
    size_t cut = executablePath.find_last_of("\\/");
    if (cut == std::string::npos) return std::string();
    // An executable in the root keeps its root: "C:" on Windows, "/" on POSIX.
    if (cut == 0) return executablePath.substr(0, 1);
    return executablePath.substr(0, cut);
}

bool holdAgentLock() {
    // Beside the executable, so that a service and a console agent started from
    // anywhere find the same file.
    const std::string directory = executableDirectory(platform::executablePath());
    const std::string lockFile = (directory.empty() ? std::string(".") : directory) + "\\agent.lock";
    // Messages name the file as the system writes its path.
    const std::string shownLockFile = platform::nativePath(lockFile);
    uint64_t holder = 0;
    int error = 0;
    switch (platform::lockForProcess(lockFile, holder, error)) {
        case platform::LockOutcome::Held:
            return true;
        case platform::LockOutcome::HeldByOther:
            consoleLog("another Brimlock agent (process %llu) runs in this folder, exiting",
                       static_cast<unsigned long long>(holder));
            return false;
        case platform::LockOutcome::OwnedByOther:
            // Another user's file could be held by that user to keep the agent from starting.
            consoleLog("cannot lock %s: it belongs to another user; running without the lock", shownLockFile.c_str());
            return true;
        case platform::LockOutcome::Failed:
            break;
    }
    // A folder where the lock cannot be made is no reason to leave the modules unwatched.
    consoleLog("cannot lock %s, error = %d; running without the lock", shownLockFile.c_str(), error);
    return true;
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
    agent.checkOwnFiles();
    agent.runLoop();
}
