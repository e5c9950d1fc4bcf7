#pragma once
// Getting written data onto the disk before a rename makes it count.

#include <cstdio>

namespace platform {

// Flushes the stream and asks the system to put the file's data on the disk
// (fsync; FlushFileBuffers). False when either fails.
bool flushFile(FILE* file);

}  // namespace platform
