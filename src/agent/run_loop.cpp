// The agent's endless work: the start-up report, then iterations of CheckModules
// (every checktime-th), the watchdog pass and the pause.

#include "agent/agent.h"
#include "agent/start_splay.h"
#include "client/send_logs.h"
#include "deploy/install.h"
#include "deploy/interrupted_install.h"
#include "deploy/module_scripts.h"
#include "log/formatted_text.h"
#include "log/lifecycle_events.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "log/status_message.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/paths.h"

namespace {

// The failed probe at which a watched module is reinstalled, once per rebuilt list.
constexpr int32_t kReinstallAtFailure = 3;

// A probe result that means the module is running.
constexpr int32_t kModuleRunning = 1;

}  // namespace

void Agent::runLoop() {
    startUp();
    for (;;) runIteration();
}

void Agent::startUp() {
    const std::string begin =
        formattedText("Brimlock Agent begin to run, request url: %s!", quotedUrl(settings_.client.url).c_str());
    getLogger().logLine(kInfo, "%s\n", begin.c_str());
    LifecycleFields started;
    started.moduleId = kAgentModuleId;
    started.version = agentVersion();
    recordLifecycle(Lifecycle::AgentStarted, begin, started);
    // Installs cut short by a crash get their last good version back, and an
    // update of the agent goes on from its record, before any report or install
    // can touch the module.
    recoverAtStart();
    // The wait goes before the first contact with the control server (this report
    // and the first poll). A service stop ends the process during it, as during any
    // other pause.
    const uint32_t splayMs = drawStartSplayMs(settings_.startSplay);
    iteration_ = 0;
    // The wait's end in whole seconds, rounded up, so that `status`, which calls a
    // waiting agent healthy until then, never stops doing so before the wait is over.
    nextPoll_ = platform::currentTime() + (splayMs + 999) / 1000;
    if (settings_.startSplay > 0) startSplayUntil_ = nextPoll_;
    writeStatus();
    if (settings_.startSplay > 0) {
        getLogger().logLine(kInfo, "start splay: first contact with the control server in %u.%03u s\n",
                            static_cast<unsigned>(splayMs / 1000), static_cast<unsigned>(splayMs % 1000));
        platform::sleepMs(splayMs);
        startSplayUntil_ = 0;
    }
    ModuleInfo self;
    self.moduleId = kAgentModuleId;
    self.fileId = kAgentFileId;
    setStatusMessage("blagent starting.");
    ExchangeOutcome outcome;
    ::sendLogs(clientSettings(), self, 0, &outcome);
    outcome.text = quotedText(outcome.text);
    startUpReport_ = {platform::currentTime(), outcome};
    exchangeEnded("SendLogs", outcome);
    nextPoll_ = platform::currentTime();
    writeStatus();
    // An update of the agent waiting for this version: its checks and commit.
    update_.advance(outcome.result == "success");
    writeStatus();
    measureFreeSpace();
    writeMetrics();
}

void Agent::runIteration() {
    bool accepted = false;
    if (iteration_ % static_cast<uint32_t>(settings_.checktime) == 0) accepted = checkModules() == 0;
    update_.advance(accepted);
    watchModules();
    ++iteration_;
    nextPoll_ = nextPollTime();
    writeStatus();
    writeMetrics();
    // An exchange or an install leaves freed heap pages behind; the agent on every
    // host of a fleet should hold only what it uses while it waits.
    platform::releaseFreeMemory();
    platform::sleepMs(static_cast<uint32_t>(settings_.interval));
}

void Agent::watchModules() {
    const DeploySettings deploy = deploySettings();
    // The other watched modules' places, which a reinstall must leave alone; made
    // at the first reinstall of the pass.
    std::vector<ModulePlace> places;
    bool placesMade = false;
    for (ModuleInfo& module : watchList_) {
        if (::hasMarker(module.name) == 0) continue;
        if (probeModule(deploy, module.installPath) == kModuleRunning) continue;
        ++module.failCount;
        if (module.failCount != kReinstallAtFailure) continue;
        if (!placesMade) {
            for (const ModuleInfo& watched : watchList_) {
                places.push_back({watched.moduleId, platform::normalisedAbsolutePath(watched.installPath)});
            }
            placesMade = true;
        }
        int32_t status = -1;
        reinstalling_ = true;
        if (installModule(module, places) == 0) {
            setStatusMessage("reinstall succ.");
            status = 0;
        }
        recordModuleOutcome(status == 0 ? Lifecycle::ModuleReinstalled : Lifecycle::ModuleReinstallFailed, module,
                            status);
        sendLogs(module, status);
        reinstalling_ = false;
    }
}
