#pragma once
// status.json: where the agent stands, for an operator and for `pvBrimlock status`.
// Written beside the agent after every iteration, at every install step, and when
// what it shows changes while a wait holds the loop; to a temporary name first and
// then moved over the old file, so a reader never sees a part. The password is
// never in it: every text from outside passes the masking.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_version.h"
#include "client/client_pair.h"
#include "client/exchange.h"
#include "deploy/package_keys.h"
#include "model/module_info.h"
#include "platform/process.h"
#include "update/update_record.h"

inline constexpr const char* kStatusFile = ".\\status.json";
// Every user may read the status (`pvBrimlock status`); only the agent writes it.
inline constexpr uint32_t kStatusFileMode = 0644;

// One exchange as the status shows it; time 0 until it has run. Its text is kept
// as quotedText made it: masked, escaped and cut.
struct ExchangeRecord {
    // Seconds since 1970 when the answer was accepted, or when the exchange failed;
    // the work that an accepted answer starts (its installs) is not counted.
    int64_t time = 0;
    ExchangeOutcome outcome;
};

struct InstallProgress {
    ModuleInfo module;
    int step = 0;           // 1 to 6, as installModule numbers them
    int64_t since = 0;      // when the install began
    int64_t stepSince = 0;  // when this step began
};

// The install that ended last, whatever started it (an answer or the watchdog).
struct FinishedInstall {
    ModuleInfo module;
    int result = 0;     // installModule's: 0, or the number 1 to 6 of the failed step
    int64_t since = 0;  // when it began
    int64_t end = 0;    // when it ended
};

// The most bytes the watch list takes of status.json; the modules after those that
// fit are counted (watchListSize) but not listed, so a hostile answer of many long
// names cannot make the file, or the memory that writes it, large.
inline constexpr size_t kStatusWatchListShare = 1024 * 1024;

struct AgentStatus {
    uint32_t processId = 0;
    // Who the agent is beyond its id, so that a reader can tell whether it still runs.
    platform::ProcessRecord process;
    int64_t startTime = 0;
    int64_t pollPeriod = 0;  // checktime x interval, seconds
    ExchangeRecord startUpReport;
    ExchangeRecord checkModules;
    int64_t nextPoll = 0;  // when the next CheckModules is due (approximately)
    // While the agent waits for its start spread (startSplay) before its first
    // contact: when the wait ends. 0 otherwise, and the file has no such member.
    int64_t startSplayUntil = 0;
    std::optional<InstallProgress> install;
    std::optional<FinishedInstall> lastInstall;
    // Read in place, not copied: the list may hold many modules. Null: none.
    const std::vector<ModuleInfo>* watchList = nullptr;
    // hasMarker for each listed module: 1 present, 0 missing, -1 no marker directory.
    int (*marker)(const std::string& name) = nullptr;
    std::optional<UpdateRecord> update;  // the record of the agent's last update
    // The pinned keys of signed packages, read in place; null: not shown.
    const PackageKeys* packageKeys = nullptr;
    // Why another user could change the agent's own files (every install is then
    // refused); empty: none, and the document has no ownFilesFault member.
    std::string ownFilesFault;
    // The seconds the control server's clock is ahead of the host's, from the Date of
    // the last accepted exchange; none: unknown, and the document has no such member.
    std::optional<int64_t> clockOffset;
    // With clientCert set: the host's certificate; none: the document has no
    // clientCertificate member.
    std::optional<ClientCertificateState> clientCertificate;
};

// The name of an install step: "download", "digest check", "stop", "backup",
// "installer", "supervision"; "" for another number.
const char* installStepName(int step);

// The status as one JSON document (compact, line feed at the end). Its texts are
// those of the status, which quotedText has bounded; the watch list is listed up to
// kStatusWatchListShare bytes.
std::string statusDocument(const AgentStatus& status);

// Writes the document to kStatusFile durably (platform::writeFileDurably, mode
// kStatusFileMode). False when it cannot; the first failure after a success is
// logged.
bool writeStatusFile(const std::string& document);
