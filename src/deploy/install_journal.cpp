#include "deploy/install_journal.h"

#include <cstring>

#include "deploy/md5.h"
#include "log/logger.h"
#include "platform/directories.h"
#include "platform/durable_file.h"
#include "platform/files.h"

namespace {

// The temporary file of a write in progress (writeFileDurably's).
const char* const kTemporarySuffix = platform::kDurableTemporarySuffix;

// The longest journal written and read. It holds two lines, a name of at most 255
// bytes and an installPath; an agent that allowed longer names wrote up to about
// 70 KB, and those journals must still be read.
constexpr size_t kLongestJournal = 1 << 20;

// The code a journal too long to be read back fails with (ERROR_FILENAME_EXCED_RANGE).
constexpr int kJournalTooLong = 206;

std::string journalFile(const std::string& name) { return kJournalFolder + md5Hex(name); }

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The text is the name and the installPath, each followed by a line feed. The
// installPath is the last line, so a name may hold line feeds of its own.
bool parseJournal(const std::string& text, InstallJournal& journal) {
    if (text.empty() || text.back() != '\n') return false;
    const size_t split = text.rfind('\n', text.size() - 2);
    if (split == std::string::npos || split + 2 >= text.size()) return false;
    journal.name = text.substr(0, split);
    journal.installPath = text.substr(split + 1, text.size() - split - 2);
    return true;
}

// Reads the journal at `path`. One that cannot be read, or whose name does not give
// its file name, may still guard a backup that is the only good copy of a module,
// so it is kept for an operator to look at.
std::optional<InstallJournal> readJournalFile(const std::string& path, const std::string& fileName) {
    std::string text;
    InstallJournal journal;
    if (platform::readFileUpTo(path, kLongestJournal, text) && parseJournal(text, journal) &&
        md5Hex(journal.name) == fileName) {
        return journal;
    }
    getLogger().logLine(kError, "journal %s cannot be read, kept.\n", platform::nativePath(path).c_str());
    return std::nullopt;
}

// The journal files are the digests of names: 32 lowercase hexadecimal characters.
bool isJournalName(const std::string& fileName) {
    return fileName.size() == 32 && fileName.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

bool writeInstallJournal(const InstallJournal& journal) {
    const std::string path = journalFile(journal.name);
    if (!platform::isDirectory(kJournalFolder)) platform::createDirectory(kJournalFolder);
    const std::string text = journal.name + '\n' + journal.installPath + '\n';
    // While the backup exists the journal names the module's only good copy: it
    // must survive a power cut whole.
    const int error = text.size() > kLongestJournal ? kJournalTooLong
                                                    : platform::writeFileDurably(path, text, {kJournalFileMode});
    if (error == 0) return true;
    getLogger().logLine(kError, "write journal %s failed, error = %d.\n", platform::nativePath(path).c_str(), error);
    return false;
}

std::optional<InstallJournal> readInstallJournal(const std::string& name) {
    const std::string path = journalFile(name);
    if (!platform::pathExists(path)) return std::nullopt;
    return readJournalFile(path, md5Hex(name));
}

bool installJournalExists(const std::string& name) { return platform::pathExists(journalFile(name)); }

bool removeInstallJournal(const std::string& name) {
    const std::string path = journalFile(name);
    if (!platform::pathExists(path) || platform::deleteFile(path)) return true;
    getLogger().logLine(kError, "remove journal %s failed, error = %d.\n", platform::nativePath(path).c_str(),
                        platform::lastErrorCode());
    return false;
}

std::vector<InstallJournal> listInstallJournals() {
    std::vector<std::string> names;
    std::vector<InstallJournal> journals;
    if (platform::listDirectory(kJournalFolder, names) != 0) return journals;
    for (const std::string& fileName : names) {
        const std::string path = kJournalFolder + fileName;
        if (endsWith(fileName, kTemporarySuffix) &&
            isJournalName(fileName.substr(0, fileName.size() - std::strlen(kTemporarySuffix)))) {
            // Only a journal's own: the update record's is written by the watcher meanwhile.
            platform::deleteFile(path);
        } else if (!isJournalName(fileName)) {
            continue;  // not one of the journals
        } else if (std::optional<InstallJournal> journal = readJournalFile(path, fileName)) {
            journals.push_back(*journal);
        }
    }
    return journals;
}
