#pragma once
// File permissions: what running a downloaded program needs, and the mask that
// every file the process and its children create starts from.

#include <string>

namespace platform {

// Lets the file's owner execute it (chmod u+x), as Windows runs an .exe by its
// name and not by a permission bit. Windows: nothing to do. False when the file
// is missing or its mode cannot be changed.
bool makeExecutable(const std::string& path);

// Lets the system's administrators alone open the existing file: Windows: SYSTEM
// and Administrators, full control each, nothing inherited from the folder (as
// FileAccess::administratorsOnly gives a new file); POSIX: mode 0600 (root's
// files). 0, or the platform's error code.
int restrictToAdministrators(const std::string& path);

// Adds group and other write to the process's file-creation mask (umask | 022), so
// that nothing the agent or a program it starts creates without a mode of its own
// is open to other users, whatever mask it was started with (umask 000 from an
// installer); a stricter mask stays. Windows: nothing to do, access comes from the
// folder.
void restrictFileCreationMask();

}  // namespace platform
