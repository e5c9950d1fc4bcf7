#pragma once
// StatusMessage: the process-wide text of the most recent outcome, at most 4095
// characters, sent to the control server as a report's msg. Used from the agent's
// one work thread only.

#include <cstddef>

#include "log/format_attribute.h"

inline constexpr size_t kStatusMessageSize = 4096;

// Replaces the text with a fixed one, cut to 4095 characters.
void setStatusMessage(const char* text);

// Replaces the text with a formatted one (snprintf into 4096 bytes).
void formatStatusMessage(const char* format, ...) BRIMLOCK_PRINTF(1, 2);

// The current text, up to its NUL.
const char* statusMessage();

// Logs the current text as one entry "%s\n" at the level, its control characters
// escaped. The writers mask the outside parts of a text (maskSecret) when they
// compose it; the agent's own words stay as they are, in the log and on the wire.
void logStatusMessage(const char* level);
