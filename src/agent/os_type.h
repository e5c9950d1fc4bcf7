#pragma once
// OsType: the code of the host's Windows version and bitness sent to the server.

#include <cstdint>

// The code for a reported version: 3/4 for 5.2, 5/6 for 6.0-6.1, 7/8 for 6.2-6.3,
// 0 for 6.4 and later 6.x, 9/10 for every other version; the even code under WOW64.
int32_t osTypeFor(uint32_t major, uint32_t minor, bool wow64);

// The host's code, computed once and cached while nonzero; 0 when not determined.
int32_t getOsType();
