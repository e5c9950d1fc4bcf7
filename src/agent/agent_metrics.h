#pragma once
// The metrics file: what the agent counts and where it stands, in Prometheus' text
// format for the textfile collector of node_exporter or windows_exporter (the
// setting metricsFile). Rewritten whole, after each loop iteration that changed it
// and at each lifecycle outcome, so the collector never reads a part. The counters start at 0
// with the process, as Prometheus expects of a counter after a restart.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "log/lifecycle_events.h"
#include "model/module_info.h"
#include "update/update_record.h"

// Exchanges with the control server made and failed, of one interface.
struct ExchangeCounts {
    uint64_t made = 0;
    uint64_t failed = 0;
};

struct AgentCounters {
    AgentCounters();

    int64_t lastAccepted = 0;  // when the last exchange was accepted, seconds since 1970; 0: none yet
    int64_t lastFailed = 0;    // when the last exchange failed; 0: none yet
    ExchangeCounts checkModules;
    ExchangeCounts sendLogs;
    std::vector<uint64_t> outcomes;              // per lifecycle kind, in the enum's order
    std::map<int32_t, Lifecycle> moduleOutcome;  // each module's last install, reinstall or removal outcome

    // An exchange's end: "CheckModules" or "SendLogs", accepted or not, at `time`.
    void countExchange(const std::string& interfaceName, bool accepted, int64_t time);
    // A lifecycle outcome, as the lifecycle listener hands it on.
    void countOutcome(Lifecycle kind, const LifecycleFields& fields);
};

// Everything the document shows, read in place.
struct MetricsView {
    const char* version = "";
    int64_t startTime = 0;
    int64_t pollPeriod = 0;  // checktime x interval, seconds
    const AgentCounters* counters = nullptr;
    const std::vector<ModuleInfo>* watchList = nullptr;
    std::optional<UpdateRecord> update;  // the agent's last update; none: never updated
    uint64_t downloadedBytes = 0;
    std::optional<uint64_t> packageFreeBytes;  // none: the folder cannot be queried
    std::optional<int64_t> clockOffset;        // none: unknown (no Date from the server)
};

// The most bytes the watched modules' lines take; the modules after those that fit
// are counted (brimlock_watched_modules) but not listed, as in status.json.
inline constexpr size_t kMetricsWatchListShare = 1024 * 1024;

// The document: each metric's HELP and TYPE lines and its samples, line feeds only.
std::string metricsDocument(const MetricsView& view);

// A label's value as the text format writes it, without the quotes: masked (a name
// is server text), valid UTF-8, at most kQuotedTextLimit bytes of the original,
// with backslash, double quote and line feed escaped.
std::string metricsLabelValue(const std::string& text);

// Replaces `path` with the document, whole, without waiting for the disk
// (DiskFlush::Skip), mode 0644: the collector runs as another user. False when it
// cannot; the first failure after a success is logged.
bool writeMetricsFile(const std::string& path, const std::string& document);
