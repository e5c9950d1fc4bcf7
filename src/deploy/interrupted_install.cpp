#include "deploy/interrupted_install.h"

#include "deploy/directory_moves.h"
#include "deploy/module_refusals.h"
#include "deploy/module_scripts.h"
#include "deploy/running_program.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "platform/files.h"

namespace {}  // namespace

int restoreInterruptedInstall(const DeploySettings& settings, const InstallJournal& journal, bool stopFirst) {
    const std::string shownPath = quotedText(journal.installPath);
    const char* const installPath = shownPath.c_str();
    if (!platform::pathExists(journal.installPath + kBackupSuffix)) {
        getLogger().logLine(kInfo, "interrupted install of %s left no backup, nothing to restore.\n", installPath);
    } else {
        if (stopFirst) stopModule(settings, journal.installPath);
        const int result =
            refuseRollback(journal.installPath) ? -1 : mvdir(journal.installPath + kBackupSuffix, journal.installPath);
        if (result != 0) {
            getLogger().logLine(kError, "restore interrupted install of %s failed, error = %d.\n", installPath, result);
            return -1;
        }
        getLogger().logLine(kInfo, "restore interrupted install of %s succ.\n", installPath);
    }
    return removeInstallJournal(journal.name) ? 0 : -1;
}

void restoreInterruptedInstalls(const DeploySettings& settings) {
    // A step of the interrupted install may still run (the agent alone was killed):
    // it must not write into what is restored.
    endInterruptedProgram();
    for (const InstallJournal& journal : listInstallJournals()) restoreInterruptedInstall(settings, journal, true);
}
