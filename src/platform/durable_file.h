#pragma once
// The one way to write a file that must survive a crash or a power cut: the whole
// new content goes to a temporary file beside it, is put on the disk, and is then
// renamed over the old name, whose folder is flushed too. A reader, also after a
// power cut, finds the old file or the new one, never a part or an empty file.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The access that a durable write gives its file, set exactly whatever the umask.
// POSIX: the permission bits, and an owner and group when given (the agent's own
// otherwise; an agent that is not root keeps its own, as only root may give a file
// away). Windows: the access its folder passes on, unless administratorsOnly.
struct FileAccess {
    FileAccess() = default;
    // The permission bits alone, as in {0700}.
    FileAccess(uint32_t permissions) : mode(permissions) {}

    uint32_t mode = 0600;
    std::optional<uint32_t> owner;
    std::optional<uint32_t> group;
    // Windows: the file is created with an access list of its own that lets SYSTEM
    // and Administrators alone open it (restrictToAdministrators), so there is no
    // moment in which another user could. POSIX: unused, the mode says it.
    bool administratorsOnly = false;
};

// The mode and owner of an existing file (following a link), for a replacement
// that is to keep them. Nothing when the file cannot be looked at. Windows: the
// default FileAccess when the file exists.
std::optional<FileAccess> accessOf(const std::string& path);

// Whether a replacement waits until it is on the disk. Every file that must survive
// a power cut is flushed. A file that the agent writes again within its next poll
// and whose loss costs nothing may skip both flushes (the metrics file, for the
// collector): a reader still finds the old file or the new one whole while the
// system runs, and the flushes would cost more than the rest of an idle iteration.
enum class DiskFlush { Wait, Skip };

// What the temporary file's name adds to the path of the file it replaces.
inline constexpr const char* kDurableTemporarySuffix = ".tmp";

// Replaces `path` with a file holding exactly `text`, with the given access. The
// temporary file is `path` + kDurableTemporarySuffix; a leftover or a link of that name is removed
// first and never followed. 0, or the platform's error code of the step that failed
// (the temporary file is then removed and `path` is as it was).
int writeFileDurably(const std::string& path, const std::string& text, const FileAccess& access,
                     DiskFlush flush = DiskFlush::Wait);

// The same with the whole content of the file `from` (read as it is, also while
// it runs as a program).
int copyFileDurably(const std::string& from, const std::string& to, const FileAccess& access);

}  // namespace platform
