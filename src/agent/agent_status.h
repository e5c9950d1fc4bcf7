#pragma once
// status.json: where the agent stands, for an operator and for `pvBrimlock status`.
// Written beside the agent after every iteration and at every install step, to a
// temporary name first and then moved over the old file, so a reader never sees a
// part. The password is never in it: every text from outside passes the masking.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/exchange.h"
#include "deploy/module_info.h"
#include "deploy/update_journal.h"

inline constexpr const char* kStatusFile = ".\\status.json";

// The agent's version, as `pvBrimlock version` prints it.
const char* agentVersion();

// One exchange as the status shows it; time 0 until it has run. Its text is kept
// as quotedText made it: masked, escaped and cut.
struct ExchangeRecord {
    int64_t time = 0;  // seconds since 1970 when it ended
    ExchangeOutcome outcome;
};

struct InstallProgress {
    ModuleInfo module;
    int step = 0;           // 1 to 6, as installModule numbers them
    int64_t since = 0;      // when the install began
    int64_t stepSince = 0;  // when this step began
};

struct WatchedModule {
    ModuleInfo module;
    int marker = 0;  // hasMarker: 1 present, 0 missing, -1 no marker directory
};

struct AgentStatus {
    uint32_t processId = 0;
    int64_t startTime = 0;
    int64_t pollPeriod = 0;  // checktime x interval, seconds
    ExchangeRecord startUpReport;
    ExchangeRecord checkModules;
    int64_t nextPoll = 0;    // when the next CheckModules is due (approximately)
    std::optional<InstallProgress> install;
    std::vector<WatchedModule> watchList;
    std::optional<UpdateRecord> update;  // the record of the agent's last update
};

// The name of an install step: "download", "digest check", "stop", "backup",
// "installer", "supervision"; "" for another number.
const char* installStepName(int step);

// The status as one JSON document (compact, line feed at the end).
std::string statusDocument(const AgentStatus& status);

// Writes the document to kStatusFile through a temporary file. False when it
// cannot; the first failure after a success is logged.
bool writeStatusFile(const std::string& document);
