#include "deploy/process_runner.h"

#include <cstdint>

#include "deploy/running_program.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "log/secret.h"
#include "log/status_message.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// Set while an install runs (InstallStepScope); one work thread runs installs.
bool installInProgress = false;

}  // namespace

InstallStepScope::InstallStepScope() : outer_(installInProgress) { installInProgress = true; }

InstallStepScope::~InstallStepScope() { installInProgress = outer_; }

int32_t programResult(uint32_t exitCode) {
    // Two's complement spelled out: a cast of a value above INT32_MAX is
    // implementation-defined before C++20.
    if (exitCode <= static_cast<uint32_t>(INT32_MAX)) return static_cast<int32_t>(exitCode);
    return -static_cast<int32_t>(~exitCode) - 1;
}

int32_t runProgram(const DeploySettings& settings, const std::string& file, const std::string& parameters,
                   const ProgramStarted& started) {
    const uint32_t bound = settings.scriptTimeout > 0 ? static_cast<uint32_t>(settings.scriptTimeout) : 0;
    platform::RunOptions options;
    options.installStep = installInProgress;
    options.started = [&started](const platform::ProcessRecord& program) {
        if (installInProgress) recordRunningProgram(program);
        if (started) started(program);
    };
    const platform::ProgramRun run = platform::runHidden(file, parameters, bound, options);
    if (options.installStep) clearRunningProgram();
    switch (run.outcome) {
        case platform::ProgramRun::Stopped:
            // The journal stays, and the next start restores the last good version.
            getLogger().logLine(kInfo, "execute %s ended with the processes it started: the agent is stopping.\n",
                                quotedText(file).c_str());
            platform::acknowledgeStop();
        case platform::ProgramRun::Exited:
            return programResult(run.exitCode);
        case platform::ProgramRun::StartFailed:
            getLogger().logLine(kError, "ShellExecuteEx error[errno:%d]\n", run.errorCode);
            break;
        case platform::ProgramRun::WaitFailed:
            getLogger().logLine(kError, "WaitForSingleObject error[errno:%d]\n", run.errorCode);
            break;
        case platform::ProgramRun::ExitCodeFailed:
            getLogger().logLine(kError, "GetExitCodeProcess error[errno:%d]\n", run.errorCode);
            break;
        case platform::ProgramRun::TimedOut:
            getLogger().logLine(kError, "execute %s timed out after %u seconds, killed.\n", quotedText(file).c_str(),
                                bound);
            return -platform::kTimeoutErrorCode;
    }
    return -run.errorCode;
}

int32_t runIfExists(const DeploySettings& settings, const std::string& path, const ProgramStarted& started) {
    const int32_t result = platform::pathExists(path) ? runProgram(settings, path, std::string(), started) : 127;
    formatStatusMessage("execute %s, ret = %d.", maskSecret(path).c_str(), result);
    logStatusMessage(kInfo);
    return result;
}
