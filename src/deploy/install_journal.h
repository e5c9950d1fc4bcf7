#pragma once
// The install journal: one small file per install in progress in .\journal\,
// named by the lowercase MD5 hex of the module's name (so any name is a safe file
// name) and holding the name and the installPath, one per line. It exists from
// just before the backup until the new version has passed its supervision or the
// backup has been moved back, so that an install cut short by a crash can be
// undone by the next one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The journal folder, relative to the working directory.
inline constexpr const char* kJournalFolder = ".\\journal\\";

// The mode of every record under the journal folder, whatever the umask: only the
// agent's user may read or change what the next start acts on.
inline constexpr uint32_t kJournalFileMode = 0600;

struct InstallJournal {
    std::string name;         // the module's name
    std::string installPath;  // where the install was made; its backup is beside it
};

// Writes the journal of the install, creating the folder when missing, durably
// (platform::writeFileDurably, mode kJournalFileMode), so a crash or a power cut
// leaves either the whole journal or none. False, with one ERROR line, when it cannot be
// written, also when it would be longer than a journal that can be read (1 MiB).
bool writeInstallJournal(const InstallJournal& journal);

// The journal of the module named `name`; nothing when there is none. An unreadable
// journal (cut short, too long, or naming another module) gives nothing too, with
// one ERROR line, and is kept: it may guard the module's only good copy.
std::optional<InstallJournal> readInstallJournal(const std::string& name);

// True when a journal file of the module exists, readable or not.
bool installJournalExists(const std::string& name);

// Removes the journal of the module. True when none is left, also when there was
// none; false, with one ERROR line, when it is still there.
bool removeInstallJournal(const std::string& name);

// Every journal in the folder, in no particular order; none when the folder does
// not exist. Unreadable journals are logged and kept as readInstallJournal does,
// temporary files left by a crash during a write are deleted, and files with
// other names are left alone.
std::vector<InstallJournal> listInstallJournals();
