#pragma once
// Whether an owner and an access list (a Windows security descriptor of a file or
// folder, as a plain description) let a user other than the trusted ones change
// what lies there. Pure: the Win32 backend reads the descriptors (pathTrust), the
// rule itself is tested on every system.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace platform {

// The rights of Windows' file objects that the rule looks at.
inline constexpr uint32_t kFileWriteData = 0x2;     // a folder: add a file
inline constexpr uint32_t kFileAppendData = 0x4;    // a folder: add a folder
inline constexpr uint32_t kFileDeleteChild = 0x40;  // a folder: remove any entry
inline constexpr uint32_t kAccessDelete = 0x10000;
inline constexpr uint32_t kWriteDac = 0x40000;
inline constexpr uint32_t kWriteOwner = 0x80000;
inline constexpr uint32_t kMaximumAllowed = 0x2000000;
inline constexpr uint32_t kGenericAll = 0x10000000;
inline constexpr uint32_t kGenericWrite = 0x40000000;

struct AccessEntry {
    bool allows = true;        // an allowing entry; a denying one grants nothing
    bool inheritOnly = false;  // applies to what is made inside, not to the object
    std::string sid;           // "S-1-5-32-545"; empty when the entry names none that could be read
    uint32_t mask = 0;
};

struct AccessDescription {
    std::string owner;    // the owner's SID
    bool hasList = true;  // false: no access list at all, which lets everyone do everything
    std::vector<AccessEntry> entries;
};

enum class AccessVerdict {
    Closed,            // only trusted users may change it
    CreateOnly,        // a folder to which other users may add names, but none remove or replace
    OwnedByOther,      // its owner is not trusted
    WritableByOthers,  // another user may write, replace, remove or re-own it
};

// The verdict for a file or folder. Its owner must be one of `trusted` (SIDs).
// Other users (every SID not trusted, apart from CREATOR OWNER and CREATOR GROUP,
// which only pass rights on to what is made inside, and OWNER RIGHTS, the owner
// itself) may hold no right to replace, remove, re-own or change the rights of it
// (DELETE, WRITE_DAC, WRITE_OWNER, GENERIC_ALL, MAXIMUM_ALLOWED), of a folder none
// to remove its entries (FILE_DELETE_CHILD), of a file none to write it
// (FILE_WRITE_DATA, FILE_APPEND_DATA, GENERIC_WRITE). A folder to which other users
// may only add files or folders (FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY,
// GENERIC_WRITE) is CreateOnly, as C:\ and C:\ProgramData are. A denying entry does
// not offset a grant (it names one SID, and a user may hold another), so the
// verdict errs on the side of refusing.
AccessVerdict judgeAccess(const AccessDescription& access, const std::vector<std::string>& trusted, bool folder);

// The verdict on a path from the verdicts of its parts, root first, the checked
// place last; an empty optional for a part that does not exist (and every part
// after it). Each existing part must be trusted (not OwnedByOther, not
// WritableByOthers), and the place itself must not be CreateOnly
// (WritableByOthers). A CreateOnly folder may be passed through to an existing
// part, but a part missing in it is OpenToOthers. The folder directly holding the
// place must not be CreateOnly either, whether the place exists or not
// (InOpenFolder): the agent moves the place away (a backup), and another user could
// then take its name. `at` is the index of the part at fault; untouched when Trusted.
PathTrust::Verdict judgePath(const std::vector<std::optional<AccessVerdict>>& parts, size_t& at);

// The system's own accounts, which may own and change what the agent runs:
// SYSTEM, Administrators and TrustedInstaller.
const std::vector<std::string>& systemAccounts();

}  // namespace platform
