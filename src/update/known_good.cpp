#include "update/known_good.h"

#include <utility>

#include "deploy/directory_moves.h"
#include "deploy/disk_room.h"
#include "deploy/install_journal.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "platform/detached_process.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "update/kept_package.h"

namespace {

std::string fileNameOf(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The known-good copy is run as the agent's user by the watcher: no one else may
// change it, whatever the umask.
constexpr uint32_t kKnownGoodMode = 0700;
// The update package's signature, written by the agent alone.
constexpr uint32_t kSignatureMode = 0600;
// The mode of a restored executable when there is none in its place to keep.
constexpr uint32_t kExecutableMode = 0755;

}  // namespace

std::string knownGoodPath(const std::string& executable) {
    return std::string(kKnownGoodFolder) + "\\" + fileNameOf(executable);
}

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
    // A copy, not a rename: it needs room of its own, and the reserve stays free.
    const DiskRoom disk = diskRoomOf(kKnownGoodFolder);
    const uint64_t size = platform::fileSizeLow32(executable).value_or(0);
    if (!disk.fits(size)) {
        getLogger().logLine(kError, "keep known-good copy of %s failed: %s.\n", quotedText(executable).c_str(),
                            notEnoughSpaceText(size, disk.free).c_str());
        return false;
    }
    const int error = platform::copyFileDurably(executable, knownGoodPath(executable), {kKnownGoodMode});
    if (error == 0) return true;
    getLogger().logLine(kError, "keep known-good copy of %s failed, error = %d.\n", quotedText(executable).c_str(),
                        error);
    return false;
}

bool keepUpdateSignature(const std::string& text) {
    if (text.empty()) return true;
    const std::string path = signaturePathOf(kUpdatePackageFile);
    const int error = platform::writeFileDurably(path, text, {kSignatureMode});
    if (error == 0) return true;
    getLogger().logLine(kError, "keep signature %s failed, error = %d.\n", path.c_str(), error);
    return false;
}

void discardUpdatePackage() {
    platform::deleteFile(kUpdatePackageFile);
    platform::deleteFile(signaturePathOf(kUpdatePackageFile));
}

int restoreKnownGood(const UpdateRecord& record) {
    const std::string source = knownGoodPath(record.executable);
    // Inside journal/known-good/, where no entry's installPath may lie: a name
    // beside the executable could be held by a module folder.
    const std::string staged = source + ".restore";
    if (platform::isDirectory(staged)) removeDirectory(staged);
    platform::deleteFile(staged);
    // The restored executable keeps the mode and owner of the one it replaces, so
    // whoever could run the agent before still can.
    const platform::FileAccess access =
        platform::accessOf(record.executable).value_or(platform::FileAccess{kExecutableMode});
    int error = platform::copyFileDurably(source, staged, access);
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
