#include "log/lifecycle_events.h"

#include <atomic>

#include "log/event_strings.h"
#include "platform/system_log.h"

namespace {

// The message ids are fixed for good: the journal catalog, the Windows message
// table and operators' queries name them.
const std::vector<LifecycleKind> kKinds = {
    {Lifecycle::AgentStarted, "agent_started", "94bfa2985ed666d33bf6643c3d157ccc", 1000, 6,
     "The agent started and reads its settings; its first poll of the control server follows."},
    {Lifecycle::AgentStopping, "agent_stopping", "69610b30560950a0d685d00bc20cbf80", 1001, 6,
     "The agent was asked to stop (the service stop, or SIGTERM or Ctrl-C in console mode)."},
    {Lifecycle::ModuleInstalled, "installed", "2667e3385b49e4fb01cbf65fde6c5d39", 1002, 6,
     "A module was installed: its new version passed the five start probes and its backup was removed."},
    {Lifecycle::ModuleInstallFailed, "install_failed", "75552d4a667753e0da11b4efc526444c", 1003, 3,
     "A module's install failed before its old version was moved aside (download, digest, signature, stop or backup): nothing of the old version changed."},
    {Lifecycle::ModuleRolledBack, "rolled_back", "d23af1da1f2d93f4a42e2fa0ec2dbc4a", 1004, 3,
     "A module's installer or its start supervision failed, and the old version was moved back into place."},
    {Lifecycle::ModuleReinstalled, "reinstalled", "c3fbea29eaf4cd00c2122360251299c0", 1005, 4,
     "A watched module failed its probe three times and was installed again successfully."},
    {Lifecycle::ModuleReinstallFailed, "reinstall_failed", "ed95cb905cdd4930608b5b30c5708416", 1006, 3,
     "A watched module failed its probe three times, and its reinstall failed too."},
    {Lifecycle::ModuleUninstalled, "uninstalled", "f330ad423ff47fa80094f84ef3d21bb2", 1007, 6,
     "A module was removed: its uninstall.bat ran and succeeded."},
    {Lifecycle::ModuleUninstallFailed, "uninstall_failed", "8dab69b43b2fc9b8dd04c97992e05c79", 1008, 3,
     "A module's removal failed: its uninstall.bat failed or was refused."},
    {Lifecycle::AgentUpdateCommitted, "update_committed", "693c2683f960f668d8432e94b3ce455e", 1009, 6,
     "An update of the agent itself committed: the new version started, passed its checks and was accepted by the control server."},
    {Lifecycle::AgentUpdateRolledBack, "update_rolled_back", "1a70ba3e593e78a85c96573fccec2a0a", 1010, 3,
     "An update of the agent itself failed and the previous version was put back."},
    {Lifecycle::AgentUpdateRefused, "update_refused", "a4931d566fd57e7986b36ae9170da77e", 1011, 4,
     "An update of the agent itself was refused before any step (agentUpdates=0, a package already tried, an update under way)."},
    {Lifecycle::PackageRefused, "package_refused", "5d8648f274e92345bf4da9ab462f132b", 1012, 3,
     "A package was refused: its signature does not check against the pinned keys, or no valid key is pinned."},
    {Lifecycle::PlaceRefused, "place_refused", "8d2d956219564b6d45a378b753158184", 1013, 3,
     "A module's name, installPath or script was refused: a system place, outside installRoots, the agent's own files, or a place other users can change."},
    {Lifecycle::SettingsInvalid, "settings_invalid", "e1fcc080a46faefb13b09ede95d0863b", 1014, 3,
     "A setting of etc/base.conf is out of its bounds or invalid; the agent uses its default or refuses what the setting guards."},
    {Lifecycle::DiskFull, "disk_full", "25408c6a13049a808b9ac76add7cf1d8", 1015, 3,
     "A package download was refused or stopped: the disk where packages land has too little free space."},
    {Lifecycle::ClockOffsetLarge, "clock_offset_large", "e5875ec88e16ad9381a4e75399b206fe", 1016, 4,
     "The host's clock differs from the control server's by more than 60 seconds."},
    {Lifecycle::ClockOffsetNormal, "clock_offset_normal", "bf63984db53c9a0d3e769209ea4e3974", 1017, 6,
     "The host's clock is within 60 seconds of the control server's again."},
    {Lifecycle::ClientCertificateExpiring, "client_certificate_expiring", "db60b1f96fb19a9600ee866c9eb29cc5", 1018, 4,
     "The host's client certificate (clientCert) expires soon: less than a third of its lifetime or 14 days remain."},
    {Lifecycle::ClientCertificateExpired, "client_certificate_expired", "f4fb11b29347f2a67cdd2b242488a684", 1019, 3,
     "The host's client certificate (clientCert) has expired; the control server may refuse every exchange."},
};

std::atomic<bool> systemLogEnabled{true};
LifecycleListener listener;

}  // namespace

const std::vector<LifecycleKind>& lifecycleKinds() { return kKinds; }

const LifecycleKind& lifecycleKind(Lifecycle kind) { return kKinds[static_cast<size_t>(kind)]; }

void setSystemLogEnabled(bool enabled) { systemLogEnabled = enabled; }

void setLifecycleListener(LifecycleListener next) { listener = std::move(next); }

std::vector<std::pair<std::string, std::string>> systemLogFields(Lifecycle kind, const LifecycleFields& fields) {
    std::vector<std::pair<std::string, std::string>> out;
    if (fields.moduleId) out.emplace_back("BRIMLOCK_MODULE_ID", std::to_string(*fields.moduleId));
    if (!fields.module.empty()) out.emplace_back("BRIMLOCK_MODULE", fields.module);
    if (fields.status) out.emplace_back("BRIMLOCK_STATUS", std::to_string(*fields.status));
    out.emplace_back("BRIMLOCK_OUTCOME", lifecycleKind(kind).outcome);
    if (!fields.version.empty()) out.emplace_back("BRIMLOCK_VERSION", fields.version);
    if (!fields.previousVersion.empty()) out.emplace_back("BRIMLOCK_PREVIOUS_VERSION", fields.previousVersion);
    return out;
}

void writeLifecycleEntry(Lifecycle kind, const std::string& message, const LifecycleFields& fields) {
    if (!systemLogEnabled) return;
    const LifecycleKind& info = lifecycleKind(kind);
    platform::SystemLogEntry entry;
    entry.message = message;
    entry.priority = info.priority;
    entry.messageId = info.messageId;
    entry.eventId = info.eventId;
    entry.fields = systemLogFields(kind, fields);
    entry.insertionStrings = eventInsertionStrings(message, entry.fields);
    platform::writeSystemLog(entry);
}

void recordLifecycle(Lifecycle kind, const std::string& message, const LifecycleFields& fields) {
    writeLifecycleEntry(kind, message, fields);
    if (listener) listener(kind, message, fields);
}

Lifecycle installOutcome(int result) {
    if (result == 0) return Lifecycle::ModuleInstalled;
    if (result == 5 || result == 6) return Lifecycle::ModuleRolledBack;
    return Lifecycle::ModuleInstallFailed;
}
