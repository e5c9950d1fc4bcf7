#pragma once
// The Win32 adapter lookup with its first buffer length as a parameter, so that a
// test can force the retry after ERROR_BUFFER_OVERFLOW. Only the Win32 backend and
// its tests include this header.

#include <cstdint>
#include <vector>

#include "platform/adapters.h"

namespace platform::win32 {

// GetAdaptersInfo into a block of firstLength bytes; on ERROR_BUFFER_OVERFLOW once
// more into a block of the length the call reported, and no third time.
bool listAdaptersFrom(uint32_t firstLength, std::vector<NetworkAdapter>& adapters);

}  // namespace platform::win32
