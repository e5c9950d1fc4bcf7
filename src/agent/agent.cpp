#include "agent/agent.h"

#include <utility>

#include "client/reset_state.h"
#include "client/send_logs.h"

Agent::Agent() : Agent(loadSettings(kConfigFile)) {}

Agent::Agent(AgentSettings settings) : settings_(std::move(settings)) {}

ClientSettings Agent::clientSettings() const {
    ClientSettings client;
    client.url = settings_.url;
    client.reportUrl = settings_.reportUrl;
    client.isHttps = settings_.isHttps;
    client.useCA = settings_.useCA;
    client.caPath = settings_.caPath;
    client.password = settings_.password;
    client.timeout = settings_.timeout;
    client.osType = settings_.osType;
    client.metadataHost = settings_.metadataHost;
    return client;
}

void Agent::sendLogs(const ModuleInfo& module, int32_t status) { ::sendLogs(clientSettings(), module, status); }

void Agent::resetState() { ::resetState(clientSettings()); }
