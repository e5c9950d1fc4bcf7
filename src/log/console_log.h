#pragma once
// Plain lines on the console: standard error for the service runtime and the
// service commands, standard output for the reset command.

#include "log/format_attribute.h"

// Writes the formatted text, exactly one newline, and flushes standard error.
void consoleLog(const char* format, ...) BRIMLOCK_PRINTF(1, 2);

// Writes the formatted text as it is to standard output and flushes it.
void printOutput(const char* format, ...) BRIMLOCK_PRINTF(1, 2);
