#pragma once
// The files of an update of the agent itself: the known-good copy of the agent's
// executable, kept in .\journal\known-good\ where no installer writes, and the
// module folder's backup, which the update keeps in its own record rather than in
// an install journal (the start's restore of interrupted installs must not undo an
// update that a new version is still finishing).

#include <string>

#include "update/update_record.h"

// .\journal\known-good\<the executable's file name>.
std::string knownGoodPath(const std::string& executable);

// An update's text that the record cannot take: "update refused: the entry's
// <field> is longer than 4096 bytes." for the first field (name, installPath, md5,
// the executable's path) above kLongestUpdateText; empty when all fit.
std::string updateTextRefusal(const UpdateRecord& record);

// Each step of the update's files, with its undo beside it.

// Do: copies the executable whole and durably to its known-good place, mode 0700
// whatever the umask. False, with one ERROR line, when it cannot, or when the copy
// would not leave the reserve of the free-space guard free (deploy/disk_room.h):
// "keep known-good copy of <executable> failed: not enough disk space, needed: ...".
bool keepKnownGood(const std::string& executable);
// Undo: puts the known-good copy back as the agent's executable. It is copied
// durably, with the mode and owner of the executable in its place (0755 and the
// agent's user when there is none), to a staging name in the known-good folder
// (inside the agent's folder, so one file system, where no module's installPath
// may lie; whatever holds that name is removed first), then swapped in (also while
// the new version's file runs). 0 or the error code; the outcome is logged.
int restoreKnownGood(const UpdateRecord& record);

// Do: keeps the update package's signature text beside it (kUpdatePackageFile
// with ".minisig"), for the package to keep with itself where it keeps its own
// copy; nothing for an empty text (no key pinned). False, with one ERROR line,
// when it cannot be written.
bool keepUpdateSignature(const std::string& text);
// Undo, and before a new update: removes the update's package and its signature.
void discardUpdatePackage();

// Do: the watcher's backup of the module folder (backupModule, as every install).
// Undo: gives the module folder back its state from before the update: the backup
// moved back when there is one, the installer's new folder removed when there was
// no folder before; a folder already restored is left. 0 or -1 (logged).
int restoreUpdateFolder(const UpdateRecord& record);

// After a commit, instead of either undo: removes the module folder's backup and
// the known-good copy.
void discardUpdateBackups(const UpdateRecord& record);
