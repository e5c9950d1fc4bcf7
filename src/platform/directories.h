#pragma once
// Removing and moving directories with the platform's own file operations, so that
// no path ever passes through a command interpreter.

#include <string>
#include <vector>

namespace platform {

// Removes the directory with everything in it, carrying on past entries that cannot
// be removed. A symbolic link (or junction) met anywhere is removed itself; what it
// points to is left alone. A link given as the path is removed when it points to a
// directory. POSIX: a file system mounted inside the tree (a bind mount too) is
// neither entered nor removed and makes the result EXDEV, and a path that is itself
// a mount point is left whole with EXDEV. Windows: a mount point is a reparse
// point, removed itself like a link. Returns 0, or the platform's error code of the first failure: the
// code for "not found" when nothing is there, for "not a directory" for a file.
int removeTree(const std::string& path);

// Renames a file or directory (rename; MoveFileExA). The destination must not
// exist, and both must be on one volume: installPath and its backup are siblings.
// Returns 0 or the platform's error code.
int movePath(const std::string& from, const std::string& to);

// Removes an empty directory (rmdir; RemoveDirectoryA). NotEmpty while it holds
// entries, Failed for every other failure (missing, not a directory, in use).
enum class DirectoryRemoval { Removed, NotEmpty, Failed };
DirectoryRemoval removeEmptyDirectory(const std::string& path);

// The names of the entries of a directory, without "." and "..", in no particular
// order (readdir; FindFirstFileA and FindNextFileA). Returns 0, or the platform's
// error code with `names` left empty: the code for "not found" when the directory
// does not exist.
int listDirectory(const std::string& path, std::vector<std::string>& names);

}  // namespace platform
