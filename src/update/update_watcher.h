#pragma once
// The watcher of an update of the agent itself: the walk that a process of its own
// (`pvBrimlock update-watch <folder>`, started detached from the known-good copy)
// runs over the update's record, which outlives the agent's stop and restart. It
// asks the transition function for each step: the first watcher runs the module's stop
// script, the backup and the installer, records the installer's result and waits
// until the new version has committed or the deadline has passed; on a failure,
// at the deadline, or when it finds an update cut short, it rolls back: the service
// is stopped, the known-good executable and the module's folder are put back, the
// service is started (a start, not a restart, so that a stopped service comes back
// too), and the record says rolledBack with the failure text. A watcher acts only
// on the record of the update it was started for (md5 and fileId).

#include <functional>
#include <string>

#include "deploy/package_keys.h"
#include "platform/service_control.h"

// Runs the watcher in the working directory (the agent's folder). `service` is the
// agent's service, opened here when first needed; a service that cannot be opened
// makes the rollback incomplete, which its failure text says. Returns the process's
// exit code: 0, also when there is no update to watch or another watcher holds
// .\journal\update-watcher.lock; 1 when the record cannot be changed at the start.
// `keys` are the pinned keys in effect (packageKeys as base.conf names it now): a
// rollback runs a kept package only when its kept signature verifies against them.
int runUpdateWatcher(platform::ServiceControl& service, const PackageKeys& keys = PackageKeys());

// The command `pvBrimlock update-watch <folder>`: the watcher in the agent's folder
// `folder` (its working directory when empty) with the agent's service through the
// platform's service manager, and the pinned keys `keys` reads from base.conf there.
// Returns the process's exit code: 0, also when there is no update to watch or
// another watcher runs; 1 when the folder or the record cannot be used.
int runUpdateWatchCommand(const std::string& folder, const std::function<PackageKeys()>& keys);
