#include "agent/agent.h"

#include <utility>

#include "client/reset_state.h"
#include "client/send_logs.h"
#include "deploy/install.h"
#include "deploy/module_scripts.h"
#include "log/secret.h"

Agent::Agent() : Agent(loadSettings(kConfigFile)) {}

Agent::Agent(AgentSettings settings) : settings_(std::move(settings)) {
    // Texts from outside the agent are masked with it before they reach the log, the
    // console or a report.
    setSecret(settings_.password);
}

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
    client.proxy = settings_.proxy;
    client.noProxy = settings_.noProxy;
    return client;
}

DeploySettings Agent::deploySettings() const {
    DeploySettings deploy;
    deploy.timeout = settings_.timeout;
    deploy.useCA = settings_.useCA;
    deploy.caPath = settings_.caPath;
    deploy.scriptTimeout = settings_.scriptTimeout;
    deploy.proxy = settings_.proxy;
    deploy.noProxy = settings_.noProxy;
    return deploy;
}

int Agent::checkModules() { return ::checkModules(clientSettings(), watchList_, *this); }

void Agent::sendLogs(const ModuleInfo& module, int32_t status) { ::sendLogs(clientSettings(), module, status); }

void Agent::resetState() { ::resetState(clientSettings()); }

int Agent::hasMarker(const std::string& name) { return ::hasMarker(name); }

int Agent::installModule(const ModuleInfo& module) { return ::installModule(deploySettings(), module); }

int Agent::uninstallModule(const std::string& installPath) {
    return ::uninstallModule(deploySettings(), installPath);
}
