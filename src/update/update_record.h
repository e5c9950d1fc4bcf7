#pragma once
// The one record of an update of the agent itself (the entry with moduleId 6),
// .\journal\update, written whole (temporary file, then renamed over the old one)
// before each step acts. Its state says what has been done; the transition function
// (update_transition.h) decides from it what to finish or undo, and every change
// goes through it (update_events.h).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/process.h"

enum class UpdateState {
    Prepared,       // package checked, known-good copy kept; nothing of the agent changed yet
    Installing,     // the module's folder is backed up and the installer runs
    Installed,      // the installer ended with 0; the new version must commit by the deadline
    InstallFailed,  // the installer ended with another result
    Rejected,       // the new version failed its checks: roll back now
    Committed,      // the new version is accepted; the success report is due
    RollingBack,    // the watcher puts the known-good version back
    RolledBack,     // the known-good version is back; the failure report is due
    Reported,       // final: the outcome reached the control server
};

// The status of a failed update in its report: the installer step's number.
inline constexpr int32_t kUpdateFailed = 5;

// The outcome is decided (committed, rolled back, or already reported): nothing of
// the update is left to finish or undo.
inline bool updateSettled(UpdateState state) {
    return state == UpdateState::Committed || state == UpdateState::RolledBack || state == UpdateState::Reported;
}

// The outcome is decided and the control server has not heard it yet.
inline bool updateReportDue(UpdateState state) {
    return state == UpdateState::Committed || state == UpdateState::RolledBack;
}

// The installer has run or runs, and only a commit by the new version keeps it.
inline bool updateWaitsForCommit(UpdateState state) {
    return state == UpdateState::Installing || state == UpdateState::Installed;
}

struct UpdateRecord {
    UpdateState state = UpdateState::Prepared;
    int32_t fileId = 0;
    std::string name;
    std::string installPath;
    std::string md5;                // the package's digest: one attempt per digest
    std::string previousVersion;    // the version that started the update
    std::string executable;         // the agent's executable path
    int64_t deadline = 0;           // seconds since 1970; no commit after it
    int32_t deadlineSeconds = 900;  // updateDeadline, counted from the installer's end
    int32_t scriptTimeout = 1800;   // bound on the update's scripts and installer, seconds
    bool hadBackup = false;         // installPath existed and was moved to its backup
    bool installerStarted = false;  // the backup is made and the installer may have written
    bool installerResultKnown = false;
    int32_t installerResult = 0;
    platform::ProcessRecord agent;      // the agent that started the update
    platform::ProcessRecord installer;  // the installer while it runs
    int32_t watcherRuns = 0;            // watchers started for this update
    int32_t starts = 0;                 // agent starts seen while the update waited for its commit
    bool restartWanted = false;         // an agent runs an executable that the installer replaced
    std::string note;                   // what the new version did last (shown in a failure text)
    int32_t outcome = 0;                // the reported status: 0 success, kUpdateFailed
    std::string failure;                // the failure text reported with kUpdateFailed
};

// The longest text of an entry that a record takes (name, installPath, md5, the
// executable's path): with the record's other fields it stays well below the
// reader's limit of 64 KiB.
inline constexpr size_t kLongestUpdateText = 4096;

// The command word that starts the update's watcher: `pvBrimlock update-watch
// <folder>`; `help` does not list it.
inline constexpr const char* kUpdateWatchWord = "update-watch";

// The journal files, relative to the working directory.
inline constexpr const char* kUpdateRecordFile = ".\\journal\\update";
inline constexpr const char* kUpdateLockFile = ".\\journal\\update.lock";
inline constexpr const char* kUpdateWatcherLockFile = ".\\journal\\update-watcher.lock";
// Where the package of the update is kept while its watcher runs it, so that the
// agent's other installs can use .\installer.exe meanwhile.
inline constexpr const char* kUpdatePackageFile = ".\\journal\\update-installer.exe";

// The state's name as the log and status.json show it: "prepared", "installing"...
const char* updateStateName(UpdateState state);
// The state of that name; nothing for any other text.
std::optional<UpdateState> updateStateNamed(const std::string& name);

// The record; nothing when there is none or it cannot be read (logged at ERROR
// unless `logUnreadable` is false).
std::optional<UpdateRecord> readUpdateRecord(bool logUnreadable = true);

// Writes the record whole. False, with one ERROR line, when it cannot, also for a
// record longer than the reader takes: the record on disk then stays as it was.
bool writeUpdateRecord(const UpdateRecord& record);

// Writes the record of a new update and reads it back. False, with one ERROR line,
// when it cannot be written (the record on disk stays as it was) or does not read
// back as this update's (it is removed: a record that cannot be read would refuse
// every later update).
bool writeNewUpdateRecord(const UpdateRecord& record);

// True while a watcher holds .\journal\update-watcher.lock.
bool updateWatcherRuns();
