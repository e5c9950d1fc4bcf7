#pragma once
// Installing or replacing one module: download, digest check, stop, backup,
// installer, five-minute start-up supervision, then the backup's removal and the
// module's marker file .\modules\<name>. The text that explains the outcome is left
// in StatusMessage.

#include <string>

#include "deploy/deploy_settings.h"
#include "deploy/module_info.h"

// Runs the six steps in order and stops at the first that fails, returning its
// number: 1 download, 2 digest check, 3 stop script, 4 backup, 5 installer (rolled
// back), 6 supervision (stopped and rolled back). 0 when all passed; the marker is
// then created if missing, and a marker that cannot be created is logged but does
// not fail the install. Reads uri, md5, installPath and name.
int installModule(const DeploySettings& settings, const ModuleInfo& module);

// Runs the package file without arguments. On any result but 0 the module is rolled
// back and the result is -1, else 0. Either way, after a pause of 2000 ms, the
// package file is deleted.
int runInstaller(const DeploySettings& settings, const std::string& installPath);

// Probes the module five times, pausing 60000 ms after each probe. The fourth failed
// probe stops the module, rolls it back, leaves "restart more than 3 times in 5
// minute." in StatusMessage and gives -1 at once. After five probes with at most
// three failures the backup is removed and the result is 0.
int superviseStart(const DeploySettings& settings, const std::string& installPath);

// -1 while .\modules\ does not exist; 1 when the module's marker exists; 0
// otherwise, and always for a name with a slash or backslash, "." or "..".
int hasMarker(const std::string& name);
