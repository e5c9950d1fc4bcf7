#include "platform/durable_file.h"

#include <unistd.h>

namespace platform {

bool flushFile(FILE* file) { return fflush(file) == 0 && fsync(fileno(file)) == 0; }

}  // namespace platform
