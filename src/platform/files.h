#pragma once
// Files and paths. The logic writes Windows-style paths (".\\logs\\brimlock.log");
// the POSIX backend reads a backslash as a path separator, as Win32 accepts a slash,
// so the same texts work on both.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace platform {

// The path as the operating system wants it: backslashes become slashes on POSIX;
// unchanged on Windows.
std::string nativePath(const std::string& path);

// PathFileExistsA: true when a file or directory of that name exists.
bool pathExists(const std::string& path);

// PathIsDirectoryA: true when the path names an existing directory.
bool isDirectory(const std::string& path);

// CreateDirectoryA: creates one directory (not its parents); false on failure.
// Windows: with a protected access list (SYSTEM, Administrators and its owner full
// control, other users read and run), inherited by what is made inside.
bool createDirectory(const std::string& path);

// CreateFileA with CREATE_ALWAYS, closed at once: the file exists and is empty
// afterwards. False when it cannot be created.
bool createEmptyFile(const std::string& path);

// The low 32 bits of the size of an existing file (CreateFileA with OPEN_EXISTING,
// GetFileSize); nothing when it cannot be opened or its size cannot be read.
std::optional<uint32_t> fileSizeLow32(const std::string& path);

// True for an existing file that is neither a directory nor a link to something
// else (Windows: no reparse point), which removing it removes itself.
bool isPlainFile(const std::string& path);

// DeleteFileA: removes a file; false on failure.
bool deleteFile(const std::string& path);

// Creates the file anew for writing in binary mode, readable and writable by the
// agent's user alone (POSIX mode 0600; Windows: the folder's inherited access), and
// never through a link: an existing file or link of that name is removed first.
// Null, with lastErrorCode set, when it cannot be removed or created.
FILE* createPrivateFile(const std::string& path);

// Reads the whole file into `text` (appending) when it holds at most `limit` bytes.
// False when it cannot be opened or read, or when it is longer (text then holds
// the part read so far).
bool readFileUpTo(const std::string& path, size_t limit, std::string& text);

// Appends the text to the file at its end as it is then, in one piece, creating the
// file when missing, so that two processes logging to one file (the agent and its
// update's watcher) never write over each other's lines (POSIX: one O_APPEND
// write; Windows: the end found and written while holding a lock that every
// writer of the file takes). Windows stores each newline as CR LF, as the C
// runtime's text mode does.
// POSIX: a file it creates gets exactly `mode`, whatever the umask; an existing
// file keeps its own. Windows: `mode` is unused; the file takes its folder's access.
// False, with lastErrorCode set, when it cannot be opened or written whole.
bool appendToFile(const std::string& path, const std::string& text, uint32_t mode);

// How a line of a text file the agent writes ends on this platform: "\r\n" on
// Windows, "\n" elsewhere (what appendToFile stores for a newline).
const char* textLineEnd();

// fopen with the C runtime's mode letters, on the native form of the path.
// The caller closes the stream with fclose.
FILE* openFile(const std::string& path, const char* mode);

// The platform's code for the last failed call of this thread
// (GetLastError on Windows, errno on POSIX).
int lastErrorCode();

// "error <code>: <the system's text for it>" in UTF-8 (FormatMessage, without its
// closing period; strerror), or "error <code>" where the system has no text.
// Windows gives the code as the unsigned number it is.
std::string errorText(int code);

}  // namespace platform
