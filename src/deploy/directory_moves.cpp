#include "deploy/directory_moves.h"

#include "deploy/module_refusals.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "log/secret.h"
#include "log/status_message.h"
#include "platform/directories.h"
#include "platform/files.h"

namespace {

bool isRefusedPath(const std::string& path) {
    for (char c : path) {
        if (c == '"' || static_cast<unsigned char>(c) < 0x20) return true;
    }
    return false;
}

// Logs the refusal on one line: the control characters that caused it are shown
// as \xNN so that they cannot break the log's lines.
void logRefusedPath(const std::string& path) {
    getLogger().logLine(kError, "refused path %s: it contains a double quote or a control character.\n",
                        quotedText(path).c_str());
}

bool refuse(const std::string& path) {
    if (!isRefusedPath(path)) return false;
    logRefusedPath(path);
    return true;
}

void reportBackupFailure(const std::string& installPath, int result) {
    formatStatusMessage("backup %s failed, errno = %d.", maskSecret(installPath).c_str(), result);
    logStatusMessage(kError);
}

}  // namespace

int removeDirectory(const std::string& path) {
    if (refuse(path)) return -1;
    return platform::removeTree(path);
}

int mvdir(const std::string& source, const std::string& destination) {
    if (refuse(source) || refuse(destination)) return -1;
    if (platform::pathExists(destination)) {
        const int removed = removeDirectory(destination);
        if (removed != 0) {
            getLogger().logLine(kError, "mvdir failed, rmdir %s error.\n", quotedText(destination).c_str());
            return removed;
        }
    }
    if (platform::pathExists(source)) return platform::movePath(source, destination);
    getLogger().logLine(kInfo, "path %s doesn't exist.\n", quotedText(source).c_str());
    return 0;
}

int backupModule(const std::string& installPath) {
    const int result = mvdir(installPath, installPath + kBackupSuffix);
    if (result != 0) {
        reportBackupFailure(installPath, result);
        return -1;
    }
    getLogger().logLine(kInfo, "backup %s succ.\n", quotedText(installPath).c_str());
    return 0;
}

int removeStaleBackup(const std::string& installPath) {
    const std::string backup = installPath + kBackupSuffix;
    if (isRefusedPath(backup) || !platform::pathExists(backup)) return 0;
    // The same texts as when backupModule's own removal of the destination fails.
    const int removed = removeDirectory(backup);
    if (removed == 0) return 0;
    getLogger().logLine(kError, "mvdir failed, rmdir %s error.\n", quotedText(backup).c_str());
    reportBackupFailure(installPath, removed);
    return -1;
}

int rollbackModule(const std::string& installPath) {
    const int result = refuseRollback(installPath) ? -1 : mvdir(installPath + kBackupSuffix, installPath);
    if (result != 0) {
        getLogger().logLine(kError, "roll back %s failed, error = %d.\n", quotedText(installPath).c_str(), result);
        return -1;
    }
    getLogger().logLine(kInfo, "roll back %s succ.\n", quotedText(installPath).c_str());
    return 0;
}
