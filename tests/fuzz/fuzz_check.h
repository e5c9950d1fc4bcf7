#pragma once
// The invariant check of the harnesses: a failed one ends the run as a crash that
// libFuzzer records together with the input.

#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Prints what failed and aborts, which libFuzzer reports as a crash with the input.
inline void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz invariant failed: %s\n", what);
    std::abort();
}

}  // namespace fuzz
