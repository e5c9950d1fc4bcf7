#include "deploy/agent_update.h"

#include <cstdio>
#include <utility>

#include "deploy/directory_moves.h"
#include "deploy/install_journal.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "platform/detached_process.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/permissions.h"

namespace {

const char* const kKnownGoodFolder = ".\\journal\\known-good\\";
const char* const kBackupSuffix = ".BRIMLOCK";

std::string fileNameOf(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// 0 or the error code of the step that failed; `to` is made executable.
int copyWhole(const std::string& from, const std::string& to) {
    FILE* in = platform::openFile(from, "rb");
    if (in == nullptr) return platform::lastErrorCode();
    FILE* out = platform::openFile(to, "wb");
    if (out == nullptr) {
        const int error = platform::lastErrorCode();
        fclose(in);
        return error;
    }
    char block[65536];
    size_t got = 0;
    bool ok = true;
    while (ok && (got = fread(block, 1, sizeof block, in)) > 0) ok = fwrite(block, 1, got, out) == got;
    ok = ok && ferror(in) == 0 && platform::flushFile(out);
    int error = ok ? 0 : platform::lastErrorCode();
    if (fclose(out) != 0 && error == 0) error = platform::lastErrorCode();
    fclose(in);
    if (error == 0 && !platform::makeExecutable(to)) error = platform::lastErrorCode();
    if (error != 0) {
        platform::deleteFile(to);
        return error != 0 ? error : -1;
    }
    return 0;
}

}  // namespace

std::string knownGoodPath(const std::string& executable) { return kKnownGoodFolder + fileNameOf(executable); }

std::string updateTextRefusal(const UpdateRecord& record) {
    const std::pair<const char*, const std::string*> texts[] = {{"name", &record.name},
                                                                {"installPath", &record.installPath},
                                                                {"md5", &record.md5},
                                                                {"executable", &record.executable}};
    for (const auto& text : texts) {
        if (text.second->size() > kLongestUpdateText) {
            return "update refused: the entry's " + std::string(text.first) + " is longer than " +
                   std::to_string(kLongestUpdateText) + " bytes.";
        }
    }
    return std::string();
}

bool keepKnownGood(const std::string& executable) {
    if (!platform::isDirectory(kJournalFolder)) platform::createDirectory(kJournalFolder);
    if (!platform::isDirectory(kKnownGoodFolder)) platform::createDirectory(kKnownGoodFolder);
    const std::string target = knownGoodPath(executable);
    const std::string temporary = target + ".new";
    int error = copyWhole(executable, temporary);
    if (error == 0) error = platform::replaceFile(temporary, target);
    if (error == 0) return true;
    platform::deleteFile(temporary);
    getLogger().logLine(kError, "keep known-good copy of %s failed, error = %d.\n", quotedText(executable).c_str(),
                        error);
    return false;
}

int restoreKnownGood(const UpdateRecord& record) {
    const std::string source = knownGoodPath(record.executable);
    // Beside the copy, where no entry's installPath may lie: a name beside the
    // executable could be held by a module folder.
    const std::string staged = source + ".restore";
    if (platform::isDirectory(staged)) removeDirectory(staged);
    platform::deleteFile(staged);
    int error = platform::pathExists(source) ? copyWhole(source, staged) : platform::lastErrorCode();
    if (error == 0) error = platform::swapExecutable(staged, record.executable);
    if (error != 0) {
        platform::deleteFile(staged);
        getLogger().logLine(kError, "restore known-good %s failed, error = %d.\n",
                            quotedText(record.executable).c_str(), error);
        return error;
    }
    getLogger().logLine(kInfo, "restore known-good %s succ.\n", quotedText(record.executable).c_str());
    return 0;
}

int restoreUpdateFolder(const UpdateRecord& record) {
    const std::string backup = record.installPath + kBackupSuffix;
    if (platform::pathExists(backup)) return rollbackModule(record.installPath) == 0 ? 0 : -1;
    // Without a backup: either the folder did not exist before (the installer's new
    // one goes), or it has been moved back already.
    if (record.hadBackup || !record.installerStarted || !platform::pathExists(record.installPath)) {
        return 0;
    }
    const int removed = removeDirectory(record.installPath);
    if (removed != 0) {
        getLogger().logLine(kError, "roll back %s failed, error = %d.\n", quotedText(record.installPath).c_str(),
                            removed);
        return -1;
    }
    return 0;
}

void discardUpdateBackups(const UpdateRecord& record) {
    const std::string backup = record.installPath + kBackupSuffix;
    if (platform::pathExists(backup)) {
        const int removed = removeDirectory(backup);
        if (removed != 0) {
            getLogger().logLine(kError, "remove backup %s failed, error = %d.\n", quotedText(backup).c_str(), removed);
        }
    }
    platform::deleteFile(knownGoodPath(record.executable));
}
