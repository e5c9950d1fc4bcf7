#pragma once
// Marks a printf-style function so that the compiler checks its format against
// its arguments. formatIndex and firstArgument count from 1, `this` included.
#if defined(__GNUC__)
#define BRIMLOCK_PRINTF(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define BRIMLOCK_PRINTF(formatIndex, firstArgument)
#endif
