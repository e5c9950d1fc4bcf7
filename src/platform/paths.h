#pragma once
// What a path or a name from outside may be on this system: whether a text can be
// one file name, and absolute paths in a normalised form for comparing places.

#include <string>

namespace platform {

// True when the text can be the name of one file in a folder on this system: not
// empty, not "." or "..", at most 255 bytes, no NUL, no path separator (a slash,
// and a backslash, which the agent's paths use as one). Windows also refuses the
// characters it does not allow in names (controls and <>:"|?*), a trailing dot or
// blank, and the device names (CON, NUL, COM1...), with or without an extension.
bool isPossibleFileName(const std::string& name);

// The absolute path in a normalised form (one separator kind, no "." or ".."
// parts, no trailing separator but a root's), so that two texts for one place
// compare equal: the place the system opens for the path. POSIX: resolved one
// component at a time as the kernel does, so a ".." after a link leaves the link's
// target; Windows: ".." is taken as text, as the Win32 layer takes it before the
// file system sees the path. Empty when the path is not absolute (Windows: a drive
// letter with "\" or a UNC path) or names a file stream (namesFileStream).
std::string normalisedAbsolutePath(const std::string& path);

// Windows: true when the path holds a ':' after its drive letter
// ("C:\dir::$INDEX_ALLOCATION", "C:\file:stream"), which names a stream of a
// file, not a place; normalisedAbsolutePath gives such a path no form. POSIX:
// false, as ':' is a character of names there.
bool namesFileStream(const std::string& path);

// For a normalised path: true when it is the root of a file system ("/"; "C:\",
// "\\server\share").
bool isFileSystemRoot(const std::string& normalised);

// For two normalised paths: true when `path` is `folder` or lies inside it
// (Windows: compared without regard to case).
bool isSameOrInside(const std::string& path, const std::string& folder);

// Whether two path texts name one place as the system compares names, without
// resolving anything: Windows: equal but for case (lstrcmpiA); POSIX: equal.
bool samePathText(const std::string& a, const std::string& b);

// Whether an agent running as root may let what lies at the path run as root: no
// other user may have changed or may change what the system opens there.
struct PathTrust {
    enum Verdict {
        Trusted,
        OwnedByOther,      // `part` belongs to another user
        WritableByOthers,  // `part` can be written by its group or by other users
        OpenToOthers,      // `part` does not exist, and other users may create it first
        InOpenFolder,      // `part`, the folder holding the place, can be written by other users
    };
    Verdict verdict = Trusted;
    std::string part;  // the place at fault, resolved
};

// POSIX, when the process runs as root: walks the path as the kernel does (see
// normalisedAbsolutePath) and checks every existing folder and link it passes and
// the place itself: each must be root's and not writable by group or others, except
// that a sticky folder open to all (/tmp) may be passed through a root-owned child.
// The folder holding the place must be closed to others even when sticky: the
// agent moves the place away (a backup), and another user could then take its name.
// Trusted when not root and for a path that is not absolute. Windows, when the
// process runs as SYSTEM: every existing folder on the way and the place itself
// must be owned by SYSTEM, Administrators, TrustedInstaller (or the process's own
// user) and grant other users no right to write, replace or re-own it, except
// that a folder others may only add names to (C:\, C:\ProgramData) may be passed
// through to an existing part, but not hold the place itself, as on POSIX
// (access_rules.h; the walk in win32/permissions.cpp).
PathTrust pathTrust(const std::string& path);

}  // namespace platform
