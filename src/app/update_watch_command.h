#pragma once
// The command entry of the update's watcher, `pvBrimlock update-watch <folder>`:
// the walk itself is update/update_watcher.h.

#include <string>

// Runs the watcher in the agent's folder `folder` (its working directory when
// empty) with the agent's service through the platform's service manager. Returns
// the process's exit code: 0, also when there is no update to watch or another
// watcher runs; 1 when the folder or the record cannot be used.
int runUpdateWatchCommand(const std::string& folder);
