#include "platform/install_step_stop.h"

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/native_clock.h"

namespace platform {
namespace {

// Set once by the stop and never cleared; a step under way counts in
// stepRunning until it ends by itself.
std::atomic<bool> stopBegun{false};
std::atomic<bool> stepRunning{false};
std::atomic<bool> stopAcknowledged{false};

}  // namespace

namespace installstep {

bool begin() {
    stepRunning = true;
    return !stopBegun.load();
}

bool stopping() { return stopBegun.load(); }

void startFailed() { stepRunning = false; }

ProgramRun end(const ProgramRun& run) {
    // Whatever the program's own end: the install goes no further.
    if (stopBegun.load()) return stoppedRun();
    stepRunning = false;
    return run;
}

ProgramRun stoppedRun() {
    ProgramRun run;
    run.outcome = ProgramRun::Stopped;
    return run;
}

}  // namespace installstep

bool endInstallStepForStop(uint32_t waitMs) {
    stopBegun = true;
    if (!stepRunning.load()) return false;
    native::endRunningInstallStep();
    // Real time: the replaceable pause records only the agent's own pauses.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!stopAcknowledged.load() && std::chrono::steady_clock::now() < until) native::sleepMs(5);
    return true;
}

void acknowledgeStop() {
    stopAcknowledged = true;
    for (;;) native::sleepMs(UINT32_MAX);
}

}  // namespace platform
