#pragma once
// Giving memory back to the system.

namespace platform {

// Returns the heap's free pages to the operating system, so that an agent that
// sleeps between iterations holds only what it uses (malloc_trim; _heapmin).
void releaseFreeMemory();

}  // namespace platform
