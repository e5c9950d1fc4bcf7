#pragma once
// The Agent: the settings of .\etc\base.conf and the watch list, with the run loop,
// the watchdog and the exchanges as its operations. Used from one thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_metrics.h"
#include "agent/agent_status.h"
#include "agent/settings.h"
#include "client/check_modules.h"
#include "client/client_settings.h"
#include "deploy/deploy_settings.h"
#include "log/lifecycle_events.h"
#include "model/module_info.h"
#include "update/agent_update_steps.h"

class ClientPair;

class Agent : private ModuleActions, private AgentUpdateHost {
public:
    // Reads .\etc\base.conf relative to the working directory.
    Agent();
    // Starts from settings already made (tests).
    explicit Agent(AgentSettings settings);
    // The metrics' lifecycle listener goes with the agent.
    ~Agent() override;
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    const AgentSettings& settings() const { return settings_; }
    const std::vector<ModuleInfo>& watchList() const { return watchList_; }

    // The settings the control-server client and deployment work with.
    ClientSettings clientSettings() const;
    DeploySettings deploySettings() const override;

    // The start-up step and then iterations for ever; never returns.
    void runLoop();
    // Logs the start line and reports the agent's own start (module 6, file 12).
    void startUp();
    // One iteration: CheckModules when the counter is a multiple of checktime, the
    // watchdog pass, then the interval's pause.
    void runIteration();
    uint32_t iteration() const { return iteration_; }

    // One watchdog pass: probes each watched module that has a marker (or when there
    // is no marker directory) and reinstalls one at its third failed probe.
    void watchModules();

    // One CheckModules exchange; 0 or -1.
    int checkModules();

    // One SendLogs report of the module with the status and the current StatusMessage.
    void sendLogs(const ModuleInfo& module, int32_t status) override;

    // At start, as root (SYSTEM): when another user could change the agent's own
    // files (ownFilesFault), one ERROR line says which and why, and from then on
    // every install is refused as the first step's failure and the status says so.
    void checkOwnFiles();

    // One ResetState exchange; its outcome goes to standard output.
    void resetState();

    // Where the agent stands now, as status.json shows it.
    AgentStatus status() const;
    // Writes status() to status.json.
    void writeStatus();
    // Writes status() to status.json when it differs from what was written last: for
    // the waits that hold the loop, while another process may change what it shows.
    void refreshStatus() override;

    // The metrics file's document as it stands (metricsFile).
    std::string metricsText() const;
    // Writes it to metricsFile, when one is set and the document changed.
    void writeMetrics();
    // The seconds the control server's clock is ahead of the host's, from the last
    // accepted exchange; none while unknown.
    std::optional<int64_t> clockOffset() const { return clockOffset_; }

private:
    int hasMarker(const std::string& name) override;
    int installModule(const ModuleInfo& module, const std::vector<ModulePlace>& others) override;
    int uninstallModule(const std::string& installPath) override;
    // Records the poll as it stands when its answer is accepted, before the installs
    // it starts, so the status does not wait for them.
    void answerAccepted() override;

    // The one recovery at start, before anything touches the modules: the update of
    // the agent goes on from its record, then interrupted installs are restored.
    void recoverAtStart();
    // The update's report through SendLogs (AgentUpdateHost).
    bool sendUpdateReport(const ModuleInfo& self, int32_t status) override;

    // An exchange's end, for the metrics and the clock's offset: its counts, its
    // time, and the offset of an accepted answer, whose crossing of 60 s either way
    // is a lifecycle event.
    void exchangeEnded(const char* interfaceName, const ExchangeOutcome& outcome);
    // Reads the free space where packages land for the metrics: at start, after each
    // CheckModules exchange and at each outcome, the moments it can have changed
    // through the agent (read in every iteration it would change the file each time).
    void measureFreeSpace();

    // The outcome of a module's install, reinstall or removal for the system's log
    // and the metrics, with StatusMessage as its text.
    void recordModuleOutcome(Lifecycle kind, const ModuleInfo& module, int32_t status);

    // deploySettings() with the hook that keeps the status fresh during a start
    // supervision.
    DeploySettings deployWithStatusRefresh() override;
    // deployWithStatusRefresh() with the hook that follows an install's steps in the
    // status.
    DeploySettings deployWithProgress();
    // When the next CheckModules is due, counted from now.
    int64_t nextPollTime() const;

    AgentSettings settings_;
    // The host's client certificate; null without clientCert.
    std::shared_ptr<ClientPair> clientPair_;
    std::vector<ModuleInfo> watchList_;
    uint32_t iteration_ = 0;
    int64_t startTime_ = 0;
    int64_t nextPoll_ = 0;
    int64_t startSplayUntil_ = 0;  // while the start spread's wait lasts: its end
    ExchangeRecord startUpReport_;
    ExchangeRecord lastPoll_;
    int64_t pollAccepted_ = 0;  // when the running poll's answer was accepted; 0: not (yet)
    std::optional<InstallProgress> install_;
    std::optional<FinishedInstall> lastInstall_;
    AgentUpdate update_;                        // the agent's side of its update of itself
    std::string writtenStatus_;                 // the document last written to status.json
    std::string ownFilesFault_;                 // why another user could change the agent's files; empty: none
    bool reinstalling_ = false;                 // the watchdog's reinstall runs: it records its own outcome
    int32_t lastUninstallResult_ = 0;           // the uninstall script's result, for its outcome
    AgentCounters counters_;                    // what the metrics file counts
    std::optional<int64_t> clockOffset_;        // server minus host, seconds; none: unknown
    bool clockOffsetLarge_ = false;             // the offset last known was beyond 60 s
    std::optional<uint64_t> packageFreeBytes_;  // as measureFreeSpace last read it
    std::string writtenMetrics_;                // the document last written to metricsFile
};
