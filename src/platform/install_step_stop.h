#pragma once
// The agent's stop as both backends' runs of install steps see it: once the stop
// has begun no install step starts, the one under way ends as Stopped, and the
// stop waits for the running thread to say it is done. The backends call these
// and supply how the step under way is ended. Only the platform layer includes
// this header.

#include "platform/process.h"

namespace platform::installstep {

// Called before an install step's program starts. False once the agent is
// stopping: the run then ends as Stopped and nothing is started. The step is
// announced before the test of stopping, which the stop sets before it looks for
// a running step, so one of the two always sees the other.
bool begin();

// True once the stop has begun.
bool stopping();

// Called when the step's program could not be started: the step is over, and its
// run stays StartFailed even while stopping.
void startFailed();

// Called once the step's program has ended or been killed. While stopping, the run
// is Stopped and the step stays announced (acknowledgeStop follows); otherwise the
// step is over and `run` is its outcome.
ProgramRun end(const ProgramRun& run);

// The run of a step cut short by the stop.
ProgramRun stoppedRun();

}  // namespace platform::installstep

namespace platform::native {

// The backend's half of endInstallStepForStop: ends the install step under way,
// with everything it started, or wakes its wait so that its own thread does. Called
// once the stop has begun and a step is under way.
void endRunningInstallStep();

}  // namespace platform::native
