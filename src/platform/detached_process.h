#pragma once
// Programs and files that outlive the agent: the watcher of an update of the agent
// itself is started detached from the agent's stop, and the agent's executable is
// swapped while it may run.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {

// Starts `file` with the arguments and the calling process's working directory,
// standard input, output and error on the null device, and does not wait for it.
// POSIX: in a session of its own, so that neither the agent's stop (a signal to
// the agent alone, systemd's KillMode=process) nor the end of the agent's process
// group reaches it. Windows: without a console and outside the agent's job
// (CREATE_BREAKAWAY_FROM_JOB), so that the job's end does not kill it; its handles
// are closed at once. 0, or the platform's error code when nothing was started.
int startDetached(const std::string& file, const std::vector<std::string>& arguments);

// The record (id and start time) of the calling process.
ProcessRecord currentProcessRecord();

// The record of the process that runs with id `id` now; a record with id 0 when
// none does (or it cannot be looked at).
ProcessRecord processRecordOf(uint64_t id);

// True while the recorded process runs: the same id with the same start time.
bool isProcessRunning(const ProcessRecord& record);

// Puts `replacement` in the place of the executable `target` (both in one folder),
// also while `target` runs. POSIX: one rename, which replaces the name while the
// running program keeps its file. Windows, where a running executable can be
// renamed but not overwritten: `target` is first renamed to <target>.old (an old
// leftover of that name is deleted first), then `replacement` is moved into place.
// 0, or the platform's error code of the step that failed.
int swapExecutable(const std::string& replacement, const std::string& target);

}  // namespace platform
