#pragma once
// The agent's side of its update of itself, as steps the agent calls: the entry
// (moduleId 6) begun or answered, the start counted, and the checks and commit by
// the version that starts next. Each step asks the transition function
// (update_transition.h) and carries out what it returns; the watcher
// (update_watcher.h) runs the installer and rolls back.

#include <cstdint>
#include <string>
#include <vector>

#include "deploy/deploy_settings.h"
#include "model/module_info.h"
#include "update/update_record.h"
#include "update/update_transition.h"

// What the update needs of the agent that runs it.
class AgentUpdateHost {
public:
    virtual ~AgentUpdateHost() = default;
    virtual DeploySettings deploySettings() const = 0;
    // deploySettings() with the hook that keeps the status fresh during the probes.
    virtual DeploySettings deployWithStatusRefresh() = 0;
    // Writes status.json again when what it shows has changed.
    virtual void refreshStatus() = 0;
    // The update's report through SendLogs; true when the control server accepted it.
    virtual bool sendUpdateReport(const ModuleInfo& self, int32_t status) = 0;
};

struct AgentUpdateSettings {
    std::string version;  // the running agent's version
    int32_t updateDeadline = 900;
    int32_t scriptTimeout = 1800;
    bool updatesRefused = false;  // agentUpdates=0: this host takes no update of the agent
};

class AgentUpdate {
public:
    AgentUpdate(AgentUpdateHost& host, AgentUpdateSettings settings) : host_(host), settings_(std::move(settings)) {}

    // The entry with moduleId 6: refused, answered without an attempt, or begun.
    // The result is reported unless the report is deferred to the update's end
    // (takeDeferredReport).
    int answerEntry(const ModuleInfo& module, const std::vector<ModulePlace>& others);
    // True once after an entry whose report comes at the update's end.
    bool takeDeferredReport();
    // At the agent's start, before anything touches the modules.
    void atStart();
    // In the agent's loop (after the start-up report and in every iteration): a
    // settled outcome is reported once the control server has accepted the exchange
    // just made (`exchangeAccepted`), an update waiting for this version's checks
    // and commit goes one step on, and a watcher that died is started again.
    void advance(bool exchangeAccepted);
    // The timeout of one exchange: `timeout`, or less while this version must still
    // commit (as the transition function last bounded it).
    int32_t exchangeTimeout(int32_t timeout) const {
        return exchangeLimit_ > 0 && exchangeLimit_ < timeout ? exchangeLimit_ : timeout;
    }
    // The places of other modules with the update's installPath added while the
    // update owns it (until its outcome has reached the control server).
    static std::vector<ModulePlace> withUpdatePlace(const std::vector<ModulePlace>& others);

private:
    int beginUpdate(const ModuleInfo& module);
    // The step the transition function gave this version in its loop: the probes
    // and what follows them, the restart asked for, the commit, a report.
    void carryOut(const UpdateEvent& loops, const UpdateTransition& taken);
    bool sendReport(const UpdateRecord& record);
    void keepWatcher();
    bool startWatcher(const std::string& why);

    AgentUpdateHost& host_;
    AgentUpdateSettings settings_;
    // What this process knows beyond the record.
    bool reportDeferred_ = false;    // the update's entry was answered; its report comes at the update's end
    bool startCounted_ = false;      // this process started while the update waited for its commit
    bool probed_ = false;            // this version passed its start probes
    bool exchangeAccepted_ = false;  // the control server accepted an exchange of this version
    bool restartAsked_ = false;      // this process runs a replaced executable and asked for a restart
    int64_t watcherStarted_ = 0;     // when this process last started a watcher
    bool outcomeRecorded_ = false;   // the update's outcome went to the system's log
    int32_t exchangeLimit_ = 0;      // the most one exchange takes while this version must commit; 0: none
};
