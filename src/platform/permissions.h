#pragma once
// File permissions that running a downloaded program needs.

#include <string>

namespace platform {

// Lets the file's owner execute it (chmod u+x), as Windows runs an .exe by its
// name and not by a permission bit. Windows: nothing to do. False when the file
// is missing or its mode cannot be changed.
bool makeExecutable(const std::string& path);

}  // namespace platform
