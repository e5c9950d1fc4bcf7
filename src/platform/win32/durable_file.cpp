#include "platform/durable_file.h"

#include <io.h>
#include <windows.h>

namespace platform {

bool flushFile(FILE* file) {
    if (fflush(file) != 0) return false;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != FALSE;
}

}  // namespace platform
