#pragma once
// The three scripts of the module layout contract, <installPath>\admin\*.bat. The
// script path is installPath with the fixed text appended, nothing trimmed. An
// existing script that refuseScript refuses is not run and gives -1.

#include <cstdint>
#include <string>

#include "deploy/deploy_settings.h"

// runIfExists on installPath\admin\trystart.bat: exit code 1 means the module runs;
// any other result is a failed probe.
int32_t probeModule(const DeploySettings& settings, const std::string& installPath);

// Runs installPath\admin\stop.bat. 0 when it ended with 0 or does not exist (both
// followed by a pause of 2000 ms; a missing script is neither run nor logged);
// -1 at once for any other result.
int stopModule(const DeploySettings& settings, const std::string& installPath);

// runIfExists on installPath\admin\uninstall.bat; the result is only reported.
int32_t uninstallModule(const DeploySettings& settings, const std::string& installPath);
