#include "platform/permissions.h"

#include <windows.h>

namespace platform {

// Windows runs a program by its name, not by a permission bit: only the file must be there.
bool makeExecutable(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace platform
