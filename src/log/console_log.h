#pragma once
// Plain lines on standard error, for the service runtime and the service commands.

#include "log/format_attribute.h"

// Writes the formatted text, exactly one newline, and flushes standard error.
void consoleLog(const char* format, ...) BRIMLOCK_PRINTF(1, 2);
