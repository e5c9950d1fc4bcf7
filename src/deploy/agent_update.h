#pragma once
// The files of an update of the agent itself: the known-good copy of the agent's
// executable, kept in .\journal\known-good\ where no installer writes, and the
// module folder's backup, which the update keeps in its own record rather than in
// an install journal (the start's restore of interrupted installs must not undo an
// update that a new version is still finishing).

#include <string>

#include "deploy/update_journal.h"

// .\journal\known-good\<the executable's file name>.
std::string knownGoodPath(const std::string& executable);

// Copies the executable whole and durably to its known-good place, mode 0700
// whatever the umask. False, with one ERROR line, when it cannot.
bool keepKnownGood(const std::string& executable);

// Puts the known-good copy back as the agent's executable: copied durably beside
// it with the mode and owner of the executable in its place (0755 and the agent's
// user when there is none), then swapped in (also while the new version's file
// runs). 0 or the error code; the outcome is logged.
int restoreKnownGood(const UpdateRecord& record);

// Gives the module folder back its state from before the update: the backup moved
// back when there is one, the installer's new folder removed when there was no
// folder before; a folder already restored is left. 0 or -1 (logged).
int restoreUpdateFolder(const UpdateRecord& record);

// After a commit: removes the module folder's backup and the known-good copy.
void discardUpdateBackups(const UpdateRecord& record);
