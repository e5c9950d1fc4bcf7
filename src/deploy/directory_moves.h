#pragma once
// Removing, moving, backing up and rolling back module directories. The backup of
// a module is its installPath with ".BRIMLOCK" appended. A path that contains a
// double quote or a character below 0x20 (no Windows path does) is refused with
// -1 and one ERROR line before anything is touched.

#include <string>

// The backup of a module: its installPath with this appended; a backup that could
// not be removed is renamed with kDiscardedSuffix added before it is removed.
inline constexpr const char* kBackupSuffix = ".BRIMLOCK";
inline constexpr const char* kDiscardedSuffix = ".discarded";

// Removes the directory and everything in it. 0, -1 for a refused path, or the
// platform's error code (a missing directory gives the code for "not found").
// Logs nothing but a refusal.
int removeDirectory(const std::string& path);

// Moves source to destination. An existing destination is removed first, even when
// the source is missing; if that fails, "mvdir failed, rmdir <destination> error."
// is logged and its result returned, the source untouched. A missing source is
// logged at INFO and counts as success. Returns 0, -1 for a refused path, or the
// platform's error code of the failed step. Both paths must be on one volume.
int mvdir(const std::string& source, const std::string& destination);

// Moves installPath to its backup. 0, or -1 with "backup <installPath> failed,
// errno = <result>." in StatusMessage and the log.
int backupModule(const std::string& installPath);

// Removes a backup left behind by an earlier install whose new version passed but
// whose final removal of the backup failed, so that a backup only ever holds the
// version the current install replaces. 0 when no backup is left (or the path is
// refused: backupModule reports that); -1 with backupModule's failure text in
// StatusMessage and the log, after "mvdir failed, rmdir <backup> error.".
int removeStaleBackup(const std::string& installPath);

// Moves the backup back to installPath, removing what is there first. Logs the
// outcome; StatusMessage is left alone. 0 when done (a missing backup included),
// -1 when the removal or the move failed, or when the agent runs as root and the
// backup's place is one another user could change (refuseRollback: nothing moved).
int rollbackModule(const std::string& installPath);
