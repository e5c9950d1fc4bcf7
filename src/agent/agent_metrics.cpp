/*
 * Turns the agent's counters and current state into a Prometheus text document and writes it to a
 * file. Agent feeds AgentCounters at each exchange and lifecycle outcome, then passes a
 * MetricsView over them to metricsDocument, which renders the whole text anew. The Document helper
 * formats headers and samples, and text from outside the agent must pass through metricsLabelValue
 * before it becomes a label. The writer's result tells Agent whether to remember the text as
 * written.
 */
#include "agent/agent_metrics.h"

#include "log/logger.h"
#include "log/quoted_text.h"
#include "log/secret.h"
#include "platform/durable_file.h"
#include "platform/text_encoding.h"

namespace {

// Every reader may read the metrics (the collector runs as its own user); only the
// agent writes them.
constexpr uint32_t kMetricsFileMode = 0644;

// Each update state's name, for one sample each.
const UpdateState kUpdateStates[] = {
    UpdateState::Prepared,      UpdateState::Installing, UpdateState::Installed,
    UpdateState::InstallFailed, UpdateState::Rejected,   UpdateState::Committed,
    UpdateState::RollingBack,   UpdateState::RolledBack, UpdateState::Reported,
};

// The lifecycle kinds each outcome counter counts, by its label.
const Lifecycle kInstallOutcomes[] = {Lifecycle::ModuleInstalled, Lifecycle::ModuleInstallFailed,
                                      Lifecycle::ModuleRolledBack};
const Lifecycle kReinstallOutcomes[] = {Lifecycle::ModuleReinstalled, Lifecycle::ModuleReinstallFailed};
const Lifecycle kUninstallOutcomes[] = {Lifecycle::ModuleUninstalled, Lifecycle::ModuleUninstallFailed};
const Lifecycle kUpdateOutcomes[] = {Lifecycle::AgentUpdateCommitted, Lifecycle::AgentUpdateRolledBack,
                                     Lifecycle::AgentUpdateRefused};

// Appends to a string it only refers to and keeps no buffer of its own, so several Documents, or
// plain appends, can work on one text in turn. The string must outlive the Document. A family's
// header has to be written before its samples, and nothing here checks that order.
class Document {
public:
    explicit Document(std::string& text) : text_(text) {}

    // The help text goes in as it stands, so it must hold no line break or backslash; a line break
    // would end the HELP line early.
    void family(const char* name, const char* type, const char* help) {
        text_ += "# HELP ";
        text_ += name;
        text_ += ' ';
        text_ += help;
        text_ += "\n# TYPE ";
        text_ += name;
        text_ += ' ';
        text_ += type;
        text_ += '\n';
    }
    // `labels` as the braces hold them, values already escaped; empty: none.
    void sample(const char* name, const std::string& labels, const std::string& value) {
        text_ += name;
        if (!labels.empty()) text_ += "{" + labels + "}";
        text_ += ' ';
        text_ += value;
        text_ += '\n';
    }
    void sample(const char* name, const std::string& labels, uint64_t value) {
        sample(name, labels, std::to_string(value));
    }
    // Has its own name because an int64_t handed to sample would convert silently to uint64_t: an
    // offset of -5 would come out as 18446744073709551611 instead of -5.
    void signedSample(const char* name, const std::string& labels, int64_t value) {
        sample(name, labels, std::to_string(value));
    }

private:
    std::string& text_;
};

// Adds only the name and the quotes. A value with a raw quote in it would close the label early,
// hence the escaping beforehand.
std::string label(const char* name, const std::string& escapedValue) {
    return std::string(name) + "=\"" + escapedValue + "\"";
}

// Writes a sample for each kind listed, also at a count of 0, so every outcome's series exists
// from the first document on. The kind's enum value is the index into the counts.
void outcomeSamples(Document& document, const char* name, const AgentCounters& counters, const Lifecycle* kinds,
                    size_t count) {
    for (size_t i = 0; i < count; ++i) {
        document.sample(name, label("outcome", lifecycleKind(kinds[i]).outcome),
                        counters.outcomes[static_cast<size_t>(kinds[i])]);
    }
}

// Takes the array by reference so that its length N is deduced; a kind added to one of the tables
// above shows up without another change.
template <size_t N>
void outcomeFamily(Document& document, const char* name, const char* help, const AgentCounters& counters,
                   const Lifecycle (&kinds)[N]) {
    document.family(name, "counter", help);
    outcomeSamples(document, name, counters, kinds, N);
}

// Once a record has moved on to Reported, its state no longer says how the update ended, so the
// outcome decides: Reported with outcome 1 gives true, Reported with 0 gives false. RollingBack is
// not yet counted as rolled back.
bool rolledBack(const UpdateRecord& record) {
    return record.state == UpdateState::RolledBack || (record.state == UpdateState::Reported && record.outcome != 0);
}

// Takes the text itself because it appends whole blocks of samples. A null watch list is treated
// as an empty one. The gauge of watched modules counts the full list, also when the samples below
// are cut short.
void moduleSamples(std::string& text, const MetricsView& view) {
    const std::vector<ModuleInfo> none;
    const std::vector<ModuleInfo>& watched = view.watchList != nullptr ? *view.watchList : none;
    const AgentCounters& counters = *view.counters;
    Document document(text);
    document.family("brimlock_watched_modules", "gauge", "Modules on the watch list.");
    document.sample("brimlock_watched_modules", "", static_cast<uint64_t>(watched.size()));

    // Both families' samples go module by module into their own texts, within one share.
    std::string failures;
    // A family's samples must stand together under its header, so one pass over the modules fills
    // two texts that are appended one after the other.
    std::string outcomes;
    for (const ModuleInfo& module : watched) {
        const std::string labels = label("module_id", std::to_string(module.moduleId)) + "," +
                                   label("module", metricsLabelValue(module.name));
        // The module's lines are built apart first, so their length is known before either is
        // kept. With 900 bytes kept and new lines of 60 and 70, the module goes in only if the
        // share is at least 1030. The headers are not counted.
        const size_t before = failures.size() + outcomes.size();
        std::string failureLine;
        Document(failureLine).signedSample("brimlock_module_probe_failures", labels, module.failCount);
        std::string outcomeLine;
        // A module without an outcome in this process gets its probe failures line only.
        const auto last = counters.moduleOutcome.find(module.moduleId);
        if (last != counters.moduleOutcome.end()) {
            const std::string withOutcome = labels + "," + label("outcome", lifecycleKind(last->second).outcome);
            Document(outcomeLine).sample("brimlock_module_last_outcome", withOutcome, uint64_t{1});
        }
        // Drops both lines of a module together, and stops instead of trying shorter ones, so the
        // samples cover an unbroken run from the start of the watch list.
        if (before + failureLine.size() + outcomeLine.size() > kMetricsWatchListShare) break;
        failures += failureLine;
        outcomes += outcomeLine;
    }
    document.family("brimlock_module_probe_failures", "gauge",
                    "Failed probes of a watched module since the watch list last took it in.");
    text += failures;
    document.family("brimlock_module_last_outcome", "gauge",
                    "The last install, reinstall or removal outcome of a watched module in this process (1).");
    text += outcomes;
}

}  // namespace

// One zero per lifecycle kind. The counts are indexed by enum value without a bounds check, so
// lifecycleKinds() must have an entry for each value.
AgentCounters::AgentCounters() : outcomes(lifecycleKinds().size(), 0) {}

// Any name other than CheckModules is counted as SendLogs, so a further interface needs its own
// branch here. The two times are shared by both interfaces.
void AgentCounters::countExchange(const std::string& interfaceName, bool accepted, int64_t time) {
    ExchangeCounts& counts = interfaceName == "CheckModules" ? checkModules : sendLogs;
    ++counts.made;
    if (accepted) {
        lastAccepted = time;
    } else {
        ++counts.failed;
        lastFailed = time;
    }
}

// Every kind raises its total, but only the module outcomes listed are remembered per module, the
// newest replacing the one before. Nothing here erases an entry when a module leaves the watch
// list; moduleSamples looks up watched modules only.
void AgentCounters::countOutcome(Lifecycle kind, const LifecycleFields& fields) {
    ++outcomes[static_cast<size_t>(kind)];
    switch (kind) {
        case Lifecycle::ModuleInstalled:
        case Lifecycle::ModuleInstallFailed:
        case Lifecycle::ModuleRolledBack:
        case Lifecycle::ModuleReinstalled:
        case Lifecycle::ModuleReinstallFailed:
        case Lifecycle::ModuleUninstalled:
        case Lifecycle::ModuleUninstallFailed:
            if (fields.moduleId) moduleOutcome[*fields.moduleId] = kind;
            break;
        default:
            break;
    }
}

// The order of steps matters. Masking comes before the cut, as a secret cut in half would no
// longer be recognised. Escaping comes last, so the cut cannot split an escape pair; the result
// can therefore be longer than kQuotedTextLimit.
std::string metricsLabelValue(const std::string& text) {
    std::string masked = maskSecret(text);
    if (masked.size() > kQuotedTextLimit) masked.resize(kQuotedTextLimit);
    // A cut in the middle of a character is repaired with the rest.
    const std::string utf8 = platform::toUtf8(masked);
    std::string escaped;
    escaped.reserve(utf8.size());
    for (char c : utf8) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '"') {
            escaped += "\\\"";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Needs view.counters set; the other pointers and optionals may be empty. No current time goes
// into the text: it would make every document differ and defeat the comparison in
// Agent::writeMetrics.
std::string metricsDocument(const MetricsView& view) {
    const AgentCounters& counters = *view.counters;
    std::string text;
    Document document(text);

    document.family("brimlock_agent_info", "gauge", "The running agent's version (1).");
    document.sample("brimlock_agent_info", label("version", metricsLabelValue(view.version)), uint64_t{1});
    document.family("brimlock_agent_start_time_seconds", "gauge", "When the agent started, seconds since 1970.");
    document.signedSample("brimlock_agent_start_time_seconds", "", view.startTime);
    document.family("brimlock_poll_period_seconds", "gauge",
                    "Seconds from one CheckModules exchange to the next (checktime times interval).");
    document.signedSample("brimlock_poll_period_seconds", "", view.pollPeriod);

    document.family("brimlock_last_accepted_exchange_timestamp_seconds", "gauge",
                    "When the control server last accepted an exchange, seconds since 1970; 0: none yet.");
    document.signedSample("brimlock_last_accepted_exchange_timestamp_seconds", "", counters.lastAccepted);
    document.family("brimlock_last_failed_exchange_timestamp_seconds", "gauge",
                    "When an exchange with the control server last failed, seconds since 1970; 0: none yet.");
    document.signedSample("brimlock_last_failed_exchange_timestamp_seconds", "", counters.lastFailed);
    document.family("brimlock_exchanges_total", "counter", "Exchanges with the control server.");
    document.sample("brimlock_exchanges_total", label("interface", "CheckModules"), counters.checkModules.made);
    document.sample("brimlock_exchanges_total", label("interface", "SendLogs"), counters.sendLogs.made);
    document.family("brimlock_exchange_failures_total", "counter",
                    "Exchanges with the control server that failed: no transfer, no answer, a refusal.");
    document.sample("brimlock_exchange_failures_total", label("interface", "CheckModules"),
                    counters.checkModules.failed);
    document.sample("brimlock_exchange_failures_total", label("interface", "SendLogs"), counters.sendLogs.failed);

    // Appends to the same text behind document's back, which works because document holds no
    // position of its own.
    moduleSamples(text, view);

    outcomeFamily(document, "brimlock_installs_total",
                  "Module installs by outcome; rolled_back: the old version was put back.", counters, kInstallOutcomes);
    outcomeFamily(document, "brimlock_reinstalls_total",
                  "Reinstalls of watched modules after their third failed probe, by outcome.", counters,
                  kReinstallOutcomes);
    document.family("brimlock_rollbacks_total", "counter",
                    "Rollbacks: of a module's install (module) and of the agent's own update (agent).");
    // The same count also appears in brimlock_installs_total as an outcome: one rolled back
    // install adds 1 to both families, so they must not be summed.
    document.sample("brimlock_rollbacks_total", label("of", "module"),
                    counters.outcomes[static_cast<size_t>(Lifecycle::ModuleRolledBack)]);
    document.sample("brimlock_rollbacks_total", label("of", "agent"),
                    counters.outcomes[static_cast<size_t>(Lifecycle::AgentUpdateRolledBack)]);
    outcomeFamily(document, "brimlock_uninstalls_total", "Module removals by outcome.", counters, kUninstallOutcomes);
    outcomeFamily(document, "brimlock_agent_updates_total", "Updates of the agent itself by outcome.", counters,
                  kUpdateOutcomes);

    document.family("brimlock_agent_update_state", "gauge",
                    "The state of the agent's last update (1 for the current one; all 0: never updated).");
    // Writes all nine states each time, so the state left behind drops to 0 as the new one turns
    // 1. With a record in Installed, that sample is 1 and the other eight are 0.
    for (UpdateState state : kUpdateStates) {
        document.sample("brimlock_agent_update_state", label("state", updateStateName(state)),
                        uint64_t{view.update && view.update->state == state ? 1u : 0u});
    }
    document.family("brimlock_agent_update_rolled_back", "gauge",
                    "1 when the agent's last update failed and the previous version was put back.");
    const bool updateRolledBack = view.update && rolledBack(*view.update);
    document.sample("brimlock_agent_update_rolled_back", "", uint64_t{updateRolledBack ? 1u : 0u});

    document.family("brimlock_downloaded_bytes_total", "counter", "Package bytes downloaded.");
    document.sample("brimlock_downloaded_bytes_total", "", view.downloadedBytes);
    // Without a reading the header stays out too; a 0 would look like a full disk.
    if (view.packageFreeBytes) {
        document.family("brimlock_package_free_bytes", "gauge",
                        "Bytes free to the agent on the file system where packages land.");
        document.sample("brimlock_package_free_bytes", "", *view.packageFreeBytes);
    }
    // Unknown is no sample at all: 0 would claim a clock in step.
    if (view.clockOffset) {
        document.family("brimlock_clock_offset_seconds", "gauge",
                        "The control server's clock minus the host's, from the Date of the last accepted exchange.");
        document.signedSample("brimlock_clock_offset_seconds", "", *view.clockOffset);
    }
    return text;
}

// On false, Agent::writeMetrics keeps its old copy of the text, so the next call tries again even
// if the document has not changed since.
bool writeMetricsFile(const std::string& path, const std::string& document) {
    // Written again at the next poll; after a power cut the agent's start rewrites it.
    const int error = platform::writeFileDurably(path, document, {kMetricsFileMode}, platform::DiskFlush::Skip);
    // One line per run of failures, not one a minute.
    static bool failing = false;
    if (error == 0) {
        failing = false;
        return true;
    }
    // The flag is shared by all calls, whatever the path. Two failures, a success and another
    // failure give two log lines: one for the first failure and one for the last.
    if (!failing) {
        getLogger().logLine(kError, "write metrics file %s failed, error = %d.\n", quotedText(path).c_str(), error);
    }
    failing = true;
    return false;
}
