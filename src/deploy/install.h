#pragma once
// Installing or replacing one module: download, digest check, stop, backup,
// installer, five-minute start-up supervision, then the backup's removal and the
// module's marker file .\modules\<name>. The text that explains the outcome is left
// in StatusMessage. From just before the backup until the supervision has passed
// or the backup is back in place, the install's journal names it, so that a crash
// in between never costs the last version that worked.

#include <string>
#include <vector>

#include "deploy/deploy_settings.h"
#include "deploy/process_runner.h"
#include "model/module_info.h"

// Runs the six steps in order and stops at the first that fails, returning its
// number: 1 download (also a name or installPath refused before any step, among
// them one that overlaps the place of a module of `others`), 2 digest check, 3 stop
// script, 4 backup, 5 installer (rolled back), 6 supervision (stopped and rolled
// back). When all passed the marker is created if missing: 0, or 7 with "create
// file <marker> error." in StatusMessage when it cannot be, the new version staying
// in place. Whatever the result, .\installer.exe is gone afterwards. Reads uri, md5,
// installPath, name and moduleId. settings.onInstallStep hears the number of each
// step 1 to 6 as it begins.
// The backup step first restores an interrupted install of the same module that
// its journal names, then removes a stale backup (one without a journal), writes
// the journal and moves installPath aside. Any of these failing fails step 4; the
// journal is then gone unless it still guards a backup.
int installModule(const DeploySettings& settings, const ModuleInfo& module,
                  const std::vector<ModulePlace>& others = {});

// The installer step's run, for every install and for the update's watcher: makes
// `package` executable, runs it without arguments when it exists (runIfExists: 127
// when it does not; `started` hears its record), and after a pause of 2000 ms, so
// that the installer's own children let go of the file, deletes it. The program
// result.
int32_t runPackage(const DeploySettings& settings, const std::string& package, const ProgramStarted& started = {});

// runPackage on the package file. On any result but 0 the module is rolled back and
// the result is -1, else 0; a rollback that succeeded removes the journal of the
// module named `name`.
int runInstaller(const DeploySettings& settings, const std::string& installPath, const std::string& name);

// Probes the module five times, pausing 60000 ms after each probe. The fourth failed
// probe stops the module, rolls it back (removing the journal of `name` when that
// succeeded), leaves "restart more than 3 times in 5 minute." in StatusMessage and
// gives -1 at once. After five probes with at most three failures the journal is
// removed and then the backup, and the result is 0. A journal that cannot be
// removed must not name a backup: the backup is renamed to
// <installPath>.BRIMLOCK.discarded and removed, and the result is still 0; when
// even that rename fails, the new version is stopped and rolled back, "install of
// <installPath> not accepted: its journal cannot be removed." is left in
// StatusMessage, and the result is -1.
int superviseStart(const DeploySettings& settings, const std::string& installPath, const std::string& name);

// The probes of a new version's start: probeModule five times, with a pause of
// 60000 ms after each; a probe that does not give 1 fails. False at once, without
// its pause, at the fourth failure; true after the fifth pause otherwise. Runs no
// other script and touches no directory. settings.onSupervisionProbe hears each
// probe that is followed by a pause.
bool passesStartProbes(const DeploySettings& settings, const std::string& installPath);
// The start supervision's probes, each followed by a pause of a minute, and how
// long they take when they pass, in seconds.
inline constexpr int kStartProbes = 5;
inline constexpr uint32_t kPauseAfterProbeMs = 60000;
inline constexpr int32_t kStartProbeSeconds = kStartProbes * static_cast<int32_t>(kPauseAfterProbeMs / 1000);

// The marker step of a successful install: creates .\modules\ and the module's
// marker when missing; a marker that cannot be made is logged at ERROR.
void createModuleMarker(const std::string& name);

// -1 while .\modules\ does not exist; 1 when the module's marker exists; 0
// otherwise, and always for a name with a slash or backslash, "." or "..".
int hasMarker(const std::string& name);
