#pragma once
// The Agent: the settings of .\etc\base.conf and the watch list, with the run loop,
// the watchdog and the exchanges as its operations.

#include <vector>

#include "agent/settings.h"
#include "client/client_settings.h"
#include "deploy/module_info.h"

class Agent {
public:
    // Reads .\etc\base.conf relative to the working directory.
    Agent();
    // Starts from settings already made (tests).
    explicit Agent(AgentSettings settings);

    const AgentSettings& settings() const { return settings_; }
    const std::vector<ModuleInfo>& watchList() const { return watchList_; }

    // The settings the control-server client works with, taken from settings().
    ClientSettings clientSettings() const;

    // One SendLogs report of the module with the status and the current StatusMessage.
    void sendLogs(const ModuleInfo& module, int32_t status);

    // One ResetState exchange; its outcome goes to standard output.
    void resetState();

private:
    AgentSettings settings_;
    std::vector<ModuleInfo> watchList_;
};
