#pragma once
// The outcomes an operator follows through the host's own tools: the agent's start
// and stop, each module's install, reinstall, rollback and removal and their
// failures, the agent's own update, refused packages and places, invalid settings,
// a disk too full to download, and the clock's offset from the server. Each kind
// has one fixed journald MESSAGE_ID and Windows event id (the table in
// lifecycle_events.cpp, which the journal catalog and the message table follow),
// and each outcome goes to the system's log (unless systemLog=0) and to every
// listener (the metrics file) as it happens. The log file's own lines are written
// where they always were; an entry's message is the same text.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

enum class Lifecycle {
    AgentStarted,
    AgentStopping,
    ModuleInstalled,
    ModuleInstallFailed,
    ModuleRolledBack,
    ModuleReinstalled,
    ModuleReinstallFailed,
    ModuleUninstalled,
    ModuleUninstallFailed,
    AgentUpdateCommitted,
    AgentUpdateRolledBack,
    AgentUpdateRefused,
    PackageRefused,
    PlaceRefused,
    SettingsInvalid,
    DiskFull,
    ClockOffsetLarge,
    ClockOffsetNormal,
    ClientCertificateExpiring,
    ClientCertificateExpired,
};

// What is known of an outcome beyond its text; empty members are left out.
struct LifecycleFields {
    std::optional<int32_t> moduleId;
    std::string module;             // the module's name (server text)
    std::optional<int32_t> status;  // the status the report carries
    std::string version;            // the version installed or running
    std::string previousVersion;    // the version it replaced or went back to
};

struct LifecycleKind {
    Lifecycle kind;
    const char* outcome;    // BRIMLOCK_OUTCOME and the metrics' label: "installed", ...
    const char* messageId;  // 32 lowercase hexadecimal digits
    uint32_t eventId;       // the Windows event id
    int priority;           // 3 error, 4 warning, 6 information
    const char* meaning;    // one line for the catalog and the README
};

// Every kind, in the enum's order.
const std::vector<LifecycleKind>& lifecycleKinds();
const LifecycleKind& lifecycleKind(Lifecycle kind);

// One outcome, as it happens: its entry in the system's log, then the listener.
void recordLifecycle(Lifecycle kind, const std::string& message, const LifecycleFields& fields = {});
// The entry in the system's log alone, for the service's stop, which another
// thread than the agent's work handles.
void writeLifecycleEntry(Lifecycle kind, const std::string& message, const LifecycleFields& fields = {});

// The outcome of an install's result code (installModule): 0 installed, 5 and 6
// rolled back (the installer or the start supervision failed), any other failed
// before the old version was moved aside.
Lifecycle installOutcome(int result);

// The system's log is written unless turned off (the setting systemLog); on by
// default, so that an outcome before the settings are read is not lost.
void setSystemLogEnabled(bool enabled);

// Called with every outcome after its entry is written; for the metrics file.
using LifecycleListener = std::function<void(Lifecycle, const std::string&, const LifecycleFields&)>;
void setLifecycleListener(LifecycleListener next);

// The fields of the outcome's entry in the system's log, in order: journald's
// BRIMLOCK_* fields, the Windows event's insertion strings after its message.
std::vector<std::pair<std::string, std::string>> systemLogFields(Lifecycle kind, const LifecycleFields& fields);
