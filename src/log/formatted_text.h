#pragma once
// printf-style formatting into a std::string, for the writers that must look at a
// text before it leaves the process.

#include <cstdarg>
#include <string>

#include "log/format_attribute.h"

// The text that vprintf would write for the format and arguments.
std::string formatText(const char* format, va_list args) BRIMLOCK_PRINTF(1, 0);

// The same, with the arguments given directly.
std::string formattedText(const char* format, ...) BRIMLOCK_PRINTF(1, 2);
