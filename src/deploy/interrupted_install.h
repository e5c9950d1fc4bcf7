#pragma once
// Undoing installs that a crash cut short, from the journals they left: the backup
// of an interrupted install is the last version that passed its supervision, and
// it goes back into installPath before anything else may touch it.

#include "deploy/deploy_settings.h"
#include "deploy/install_journal.h"

// Restores the install the journal names. When <installPath>.BRIMLOCK exists, the
// module's stop script runs first if `stopFirst` (its result is not used: the
// half-installed or unaccepted version may be running), then the backup is moved
// back over installPath as a rollback does. Without a backup the crash came before
// the backup's move, and installPath is the intact old version. One INFO line
// either way, and the journal is removed; 0. A failed move keeps the journal so
// that the next attempt tries again, logs one ERROR line and gives -1.
int restoreInterruptedInstall(const DeploySettings& settings, const InstallJournal& journal, bool stopFirst);

// Restores every install named in .\journal\, each with its stop script first. Run
// at start, before the agent touches any module.
void restoreInterruptedInstalls(const DeploySettings& settings);
