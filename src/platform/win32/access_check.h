#pragma once
// The Win32 side of the trust check: a security descriptor as the portable rule's
// description, and the walk along a path, whoever the process runs as (pathTrust
// walks only as SYSTEM). Only the Win32 backend and its tests include this header.

#include <windows.h>

#include <string>

#include "platform/access_rules.h"
#include "platform/paths.h"

namespace platform::win32 {

// The owner and the access list of a descriptor (owner and DACL information).
AccessDescription describeAccess(PSECURITY_DESCRIPTOR descriptor);

// pathTrust's walk: from the root to the place, each existing folder and the place
// itself must be owned by a system account or the process's own user and closed to
// other users (judgeAccess); a folder to which others may only add names may be
// passed through to an existing part, and a part missing there is OpenToOthers;
// the place itself must be closed. A path through a link (a junction, a symbolic
// link) is walked again as the system resolves it. Trusted for a path that has no
// normalised form (not absolute); OwnedByOther for a part whose descriptor cannot
// be read.
PathTrust checkPathTrust(const std::string& path);

}  // namespace platform::win32
