#pragma once
// What the agent refuses to do with a module the control server names: names that
// cannot be a marker or journal file here, install paths whose scripts would run at
// the file-system root or among the agent's own files, or whose backup and rollback
// would move or remove the agent's own files, a backup, or another module's
// directory, and places other users could plant a script in that the agent would
// run as root.

#include <string>
#include <vector>

#include "deploy/install_roots.h"
#include "model/module_info.h"

// True, with "refused module name <name>: it cannot be a file name on this
// system." in StatusMessage and the log (ERROR), when the name cannot be one file
// name here (empty, "." or "..", a separator or NUL inside, over 255 bytes).
bool refuseModuleName(const std::string& name);

// True, with "refused installPath <path>: <reason>." in StatusMessage and the log
// (ERROR), when installPath is empty, not absolute, a file-system root, ends in
// .BRIMLOCK or .BRIMLOCK.discarded (a backup's name), is the agent's folder (the
// executable's) or a folder that holds it, or is one of the agent's own entries
// (etc, logs, modules, journal, the executable, installer.exe, status.json and its
// temporary file, agent.lock, and the executable's name with .new, .old or
// .restore, which an update and its rollback use) or lies inside one. Another place
// inside the agent's folder is not refused. Paths are compared in their normalised
// absolute form and by what the system opens (platform::placeIdentity), so that
// another spelling of the agent's folder is refused too; on Windows a path with a
// ':' after its drive (a file stream, "...\etc::$INDEX_ALLOCATION") is refused as
// such.
// It also refuses the system's places (platform::systemPlaces), compared the same
// way: "it is the system's folder <place>", "it holds the system's folder
// <place>", "it lies inside the system's folder <place>"; an existing path that is
// not a directory ("it is not a directory"); and, with installRoots set, a path
// that is not strictly inside one of them by identity ("it lies outside
// installRoots <roots>"), the root itself included.
// When the agent runs as root (POSIX) it also refuses a path that another user
// could have changed or could change (platform::pathTrust): "<part> belongs to
// another user", "<part> can be written by other users", "<part> does not exist and
// another user may create it", "its folder <part> can be written by other users"
// (sticky or not: once the backup moves the place away, they could take its name).
bool refuseInstallPath(const std::string& installPath, const InstallRoots& installRoots);

// True, with "refused script <path>: <reason>." as above, when the agent runs as
// root and another user owns or can write the script or a folder on its way.
bool refuseScript(const std::string& script);

// True, with "refused roll back <installPath>: <reason>." in the log (ERROR) and
// StatusMessage left alone, when the agent runs as root and another user could
// have changed its backup (<installPath>.BRIMLOCK) or a folder on its way, or may
// create names in the folder that holds both: the reasons of the trust check of
// refuseInstallPath, for the backup.
bool refuseRollback(const std::string& installPath);

// True, with "refused installPath <path>: <reason>." in StatusMessage and the log
// (ERROR), when the module's installPath is, holds or lies inside the place of a
// module of `others` with another moduleId, or lies inside that module's backup
// (<place>.BRIMLOCK, .BRIMLOCK.discarded), or its own backup is or holds that
// place: an install of one would move or remove the other's directory. The reason
// names the other module's moduleId. Places that are file-system roots are passed
// over; an installPath that is not absolute is left to refuseInstallPath.
bool refuseOverlappingInstallPath(const ModuleInfo& module, const std::vector<ModulePlace>& others);

// Why another user could change what the agent itself runs and reads, or empty: the
// trust check of refuseInstallPath (root or SYSTEM only) on its executable, whose
// folder must be closed too, then etc/base.conf, journal and logs of that folder;
// the walk to each passes every folder above. "<path>: <reason>" for the first that
// fails (a missing journal or logs passes when no other user could create it).
std::string ownFilesFault();
