#pragma once
// The watcher of an update of the agent itself: a process of its own, started
// detached from the known-good copy of the agent's executable with the hidden
// command word "update-watch", which outlives the agent's stop and restart. It runs
// the update's steps as its own children (the module's stop script, the backup,
// the installer), records the installer's result, and then waits until the new
// version has committed in the record or the deadline has passed. On a failure, at
// the deadline, or when it finds an update cut short, it rolls back: the service is
// stopped, the known-good executable and the module's folder are put back, the
// record says rolledBack with the failure text, and the service is started (a
// start, not a restart, so that a stopped service comes back too).

#include <string>

// Runs the watcher in the agent's folder `folder` (its working directory when
// empty). Returns the process's exit code: 0, also when there is no update to
// watch or another watcher holds .\journal\update-watcher.lock.
int runUpdateWatcher(const std::string& folder);
