#pragma once
// What the agent refuses to do with a module the control server names: names that
// cannot be a marker or journal file here, and install paths whose scripts would
// run at the file-system root or in the agent's own folder, or whose backup and
// rollback would move or remove the agent's own files, and places other users
// could plant a script in that the agent would run as root.

#include <string>

// True, with "refused module name <name>: it cannot be a file name on this
// system." in StatusMessage and the log (ERROR), when the name cannot be one file
// name here (empty, "." or "..", a separator or NUL inside, over 255 bytes).
bool refuseModuleName(const std::string& name);

// True, with "refused installPath <path>: <reason>." in StatusMessage and the log
// (ERROR), when installPath is empty, not absolute, a file-system root, the
// agent's folder (the executable's), a place inside it, or a folder that holds it.
// Paths are compared in their normalised absolute form. When the agent runs as root
// (POSIX) it also refuses a path that another user could have changed or could
// change (platform::pathTrust): "<part> belongs to another user", "<part> can be
// written by other users", "<part> does not exist and another user may create it".
bool refuseInstallPath(const std::string& installPath);

// True, with "refused script <path>: <reason>." as above, when the agent runs as
// root and another user owns or can write the script or a folder on its way.
bool refuseScript(const std::string& script);
