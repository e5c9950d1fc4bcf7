#pragma once
// Running the programs that do a module's work (its scripts, the installer) and
// turning their end into a program result: the exit code taken as signed 32-bit,
// 127 for a program that does not exist, or minus the platform's error code.

#include <cstdint>
#include <functional>
#include <string>

#include "deploy/deploy_settings.h"
#include "platform/process.h"

// Told the record of a program right after its start.
using ProgramStarted = std::function<void(const platform::ProcessRecord&)>;

// While one lives, the programs run are steps of an install: each is recorded in
// the journal folder while it runs, and a stop of the agent ends it with the
// processes it started (the run then logs "execute <file> ended with the processes
// it started: the agent is stopping." and never returns, as the process is ending).
class InstallStepScope {
public:
    InstallStepScope();
    ~InstallStepScope();
    InstallStepScope(const InstallStepScope&) = delete;
    InstallStepScope& operator=(const InstallStepScope&) = delete;

private:
    bool outer_;
};

// A platform's unsigned 32-bit exit code taken as signed: codes from 2^31 up come
// out negative (3221225477 gives -1073741819).
int32_t programResult(uint32_t exitCode);

// Starts `file` hidden with the parameters (empty: none) and the agent's working
// directory, and waits for it, at most settings.scriptTimeout seconds (0: for ever).
// Returns the program result; a start, wait or exit-code failure is logged at ERROR
// and gives minus its error code; a program still running at the bound is killed
// with the processes it started, logged at ERROR, and gives -1460. `started`, when
// set, hears the program's record (outside an install step too).
int32_t runProgram(const DeploySettings& settings, const std::string& file,
                   const std::string& parameters = std::string(), const ProgramStarted& started = {});

// 127 when the path does not exist (nothing is started), else runProgram on it
// without parameters. Either way leaves "execute <path>, ret = <result>." in
// StatusMessage and logs it at INFO.
int32_t runIfExists(const DeploySettings& settings, const std::string& path, const ProgramStarted& started = {});
