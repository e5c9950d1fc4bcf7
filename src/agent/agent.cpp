#include "agent/agent.h"

#include <optional>
#include <utility>
#include <vector>

#include "agent/agent_metrics.h"
#include "client/client_pair.h"
#include "client/reset_state.h"
#include "client/send_logs.h"
#include "deploy/install.h"
#include "deploy/interrupted_install.h"
#include "deploy/module_refusals.h"
#include "deploy/module_scripts.h"
#include "deploy/package.h"
#include "log/formatted_text.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "log/secret.h"
#include "log/status_message.h"
#include "platform/clock.h"
#include "platform/detached_process.h"
#include "platform/disk_space.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "update/update_record.h"

namespace {

// An offset of the clocks beyond this many seconds is a lifecycle event.
constexpr int64_t kLargeClockOffset = 60;

// Where packages land: the agent's folder.
const char* const kPackageFolder = ".";

}  // namespace

Agent::Agent() : Agent(loadSettings(kConfigFile)) {}

Agent::Agent(AgentSettings settings)
    : settings_(std::move(settings)), startTime_(platform::currentTime()),
      update_(*this,
              {agentVersion(), settings_.updateDeadline, settings_.deploy.scriptTimeout, settings_.agentUpdates == 0}) {
    // Texts from outside the agent are masked with it before they reach the log, the
    // console or a report.
    setSecret(settings_.client.password);
    setSystemLogEnabled(settings_.systemLog != 0);
    setLifecycleListener([this](Lifecycle kind, const std::string&, const LifecycleFields& fields) {
        counters_.countOutcome(kind, fields);
        measureFreeSpace();
        // An outcome shows at once, also while an install or a wait holds the loop.
        writeMetrics();
    });
    // The settings' own faults, logged as they were read, now that the system's log
    // is known to be wanted.
    for (const std::string& fault : settings_.faults) recordLifecycle(Lifecycle::SettingsInvalid, fault);
    addSecret(settings_.clientKeyPassword);
    if (!settings_.clientCert.empty()) {
        clientPair_ = std::make_shared<ClientPair>(
            ClientPairFiles{settings_.clientCert, settings_.clientKey, settings_.clientKeyPassword});
    }
}

Agent::~Agent() { setLifecycleListener({}); }

ClientSettings Agent::clientSettings() const {
    ClientSettings client = settings_.client;
    client.clientPair = clientPair_.get();
    // A version that must still commit keeps each exchange within its deadline.
    client.transfer.timeout = update_.exchangeTimeout(client.transfer.timeout);
    return client;
}

DeploySettings Agent::deploySettings() const {
    DeploySettings deploy = settings_.deploy;
    // A package comes over the same proxy, with the same trust anchors and time
    // limit, as the exchange that named it.
    deploy.transfer = settings_.client.transfer;
    if (clientPair_) {
        // Only the control server learns who the host is; other servers of packages
        // get no certificate.
        deploy.presentClientCertificate = [pair = clientPair_, url = settings_.client.url](void* curl,
                                                                                           const std::string& uri) {
            if (sameServer(uri, url)) pair->presentTo(static_cast<CURL*>(curl));
        };
    }
    return deploy;
}

int Agent::checkModules() {
    ExchangeOutcome outcome;
    pollAccepted_ = 0;
    const int result = ::checkModules(clientSettings(), watchList_, *this, &outcome);
    // Kept masked and cut, however long the server's text was.
    outcome.text = quotedText(outcome.text);
    // An accepted answer keeps the time it arrived, also when one of its entries
    // later ended the exchange; the installs it ran are the install members' part.
    lastPoll_ = {pollAccepted_ != 0 ? pollAccepted_ : platform::currentTime(), outcome};
    pollAccepted_ = 0;
    exchangeEnded("CheckModules", outcome);
    // The free space matters where packages land, after an answer's installs.
    measureFreeSpace();
    return result;
}

void Agent::exchangeEnded(const char* interfaceName, const ExchangeOutcome& outcome) {
    const bool accepted = outcome.result == "success";
    counters_.countExchange(interfaceName, accepted, platform::currentTime());
    if (!accepted) return;
    // Each accepted answer says anew: one without a Date leaves the offset unknown.
    clockOffset_ = outcome.clockOffset;
    if (!clockOffset_) return;
    const int64_t offset = *clockOffset_;
    const bool large = offset > kLargeClockOffset || offset < -kLargeClockOffset;
    if (large == clockOffsetLarge_) return;
    clockOffsetLarge_ = large;
    const std::string text =
        large ? formattedText(
                    "clock offset from the control server: %+lld s (its clock minus the host's), more than "
                    "%lld s.",
                    static_cast<long long>(offset), static_cast<long long>(kLargeClockOffset))
              : formattedText("clock offset from the control server: %+lld s, within %lld s again.",
                              static_cast<long long>(offset), static_cast<long long>(kLargeClockOffset));
    recordLifecycle(large ? Lifecycle::ClockOffsetLarge : Lifecycle::ClockOffsetNormal, text);
}

void Agent::answerAccepted() {
    pollAccepted_ = platform::currentTime();
    lastPoll_ = {pollAccepted_, ExchangeOutcome{"success", "", std::nullopt}};
    writeStatus();
}

void Agent::sendLogs(const ModuleInfo& module, int32_t status) {
    // An update of the agent reports once, at its end.
    if (module.moduleId == kAgentModuleId && update_.takeDeferredReport()) return;
    if (module.moduleId == kAgentModuleId) {
        // An update answered at once: refused, or a package tried before that failed.
        if (status != 0) recordModuleOutcome(Lifecycle::AgentUpdateRefused, module, status);
    } else if (!reinstalling_) {
        if (status == -2) {
            recordModuleOutcome(lastUninstallResult_ == 0 ? Lifecycle::ModuleUninstalled
                                                          : Lifecycle::ModuleUninstallFailed,
                                module, status);
        } else {
            recordModuleOutcome(installOutcome(status), module, status);
        }
    }
    ExchangeOutcome outcome;
    ::sendLogs(clientSettings(), module, status, &outcome);
    exchangeEnded("SendLogs", outcome);
}

void Agent::recordModuleOutcome(Lifecycle kind, const ModuleInfo& module, int32_t status) {
    LifecycleFields fields;
    fields.moduleId = module.moduleId;
    fields.module = module.name;
    fields.status = status;
    recordLifecycle(kind, statusMessage(), fields);
}

void Agent::resetState() { ::resetState(clientSettings()); }

void Agent::checkOwnFiles() {
    ownFilesFault_ = ownFilesFault();
    if (ownFilesFault_.empty()) return;
    const std::string text =
        formattedText("the agent's own files can be changed by other users, every install is refused: %s.",
                      ownFilesFault_.c_str());
    getLogger().logLine(kError, "%s\n", text.c_str());
    recordLifecycle(Lifecycle::PlaceRefused, text);
}

int Agent::hasMarker(const std::string& name) { return ::hasMarker(name); }

int Agent::installModule(const ModuleInfo& module, const std::vector<ModulePlace>& others) {
    // A user who can change the agent's settings or program decides what it runs as
    // root: nothing is installed, the agent's own update included.
    if (!ownFilesFault_.empty()) {
        formatStatusMessage("install refused: the agent's own files can be changed by other users: %s.",
                            ownFilesFault_.c_str());
        logStatusMessage(kError);
        return 1;
    }
    if (module.moduleId == kAgentModuleId) return update_.answerEntry(module, others);
    const int64_t since = platform::currentTime();
    const int result = ::installModule(deployWithProgress(), module, AgentUpdate::withUpdatePlace(others));
    lastInstall_ = FinishedInstall{module, result, install_ ? install_->since : since, platform::currentTime()};
    install_.reset();
    writeStatus();
    return result;
}

void Agent::recoverAtStart() {
    update_.atStart();
    restoreInterruptedInstalls(deploySettings());
}

bool Agent::sendUpdateReport(const ModuleInfo& self, int32_t status) {
    ExchangeOutcome outcome;
    ::sendLogs(clientSettings(), self, status, &outcome);
    exchangeEnded("SendLogs", outcome);
    return outcome.result == "success";
}

DeploySettings Agent::deployWithStatusRefresh() {
    DeploySettings deploy = deploySettings();
    deploy.onSupervisionProbe = [this] { refreshStatus(); };
    return deploy;
}

DeploySettings Agent::deployWithProgress() {
    DeploySettings deploy = deployWithStatusRefresh();
    deploy.onInstallStep = [this](const ModuleInfo& module, int step) {
        const int64_t now = platform::currentTime();
        if (step == 1 || !install_) install_ = InstallProgress{module, step, now, now};
        install_->step = step;
        install_->stepSince = now;
        writeStatus();
    };
    return deploy;
}

int64_t Agent::nextPollTime() const {
    const uint32_t checktime = static_cast<uint32_t>(settings_.checktime);
    const uint32_t iterationsBefore = (checktime - iteration_ % checktime) % checktime;
    // Each iteration before it ends with a pause of interval; the work is not counted.
    return platform::currentTime() + static_cast<int64_t>(iterationsBefore + 1) * (settings_.interval / 1000);
}

AgentStatus Agent::status() const {
    AgentStatus status;
    status.processId = platform::currentProcessId();
    status.process = platform::currentProcessRecord();
    status.startTime = startTime_;
    status.pollPeriod = static_cast<int64_t>(settings_.checktime) * (settings_.interval / 1000);
    status.startUpReport = startUpReport_;
    status.checkModules = lastPoll_;
    status.nextPoll = nextPoll_;
    status.startSplayUntil = startSplayUntil_;
    status.install = install_;
    status.lastInstall = lastInstall_;
    status.watchList = &watchList_;
    status.marker = ::hasMarker;
    status.update = readUpdateRecord(false);
    status.packageKeys = &settings_.deploy.packageKeys;
    status.ownFilesFault = ownFilesFault_;
    status.clockOffset = clockOffset_;
    if (clientPair_) status.clientCertificate = clientPair_->inUse();
    return status;
}

std::string Agent::metricsText() const {
    MetricsView view;
    view.version = agentVersion();
    view.startTime = startTime_;
    view.pollPeriod = static_cast<int64_t>(settings_.checktime) * (settings_.interval / 1000);
    view.counters = &counters_;
    view.watchList = &watchList_;
    view.update = readUpdateRecord(false);
    view.downloadedBytes = packageBytesDownloaded();
    view.packageFreeBytes = packageFreeBytes_;
    view.clockOffset = clockOffset_;
    return metricsDocument(view);
}

void Agent::writeMetrics() {
    if (settings_.metricsFile.empty()) return;
    std::string document = metricsText();
    // An idle iteration changes nothing it shows: the file is replaced only when the
    // document differs, as a whole durable write costs as much as the idle
    // iteration's other work.
    if (document == writtenMetrics_) return;
    if (writeMetricsFile(settings_.metricsFile, document)) writtenMetrics_ = std::move(document);
}

void Agent::measureFreeSpace() {
    if (!settings_.metricsFile.empty()) packageFreeBytes_ = platform::freeSpaceOf(kPackageFolder);
}

void Agent::writeStatus() {
    writtenStatus_ = statusDocument(status());
    writeStatusFile(writtenStatus_);
}

void Agent::refreshStatus() {
    std::string document = statusDocument(status());
    if (document == writtenStatus_) return;
    writtenStatus_ = std::move(document);
    writeStatusFile(writtenStatus_);
}

int Agent::uninstallModule(const std::string& installPath) {
    lastUninstallResult_ = ::uninstallModule(deploySettings(), installPath);
    return lastUninstallResult_;
}
