#include "log/status_message.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "log/formatted_text.h"
#include "log/logger.h"
#include "log/quoted_text.h"

namespace {

char buffer[kStatusMessageSize];

// Stores at most 4095 characters of the text.
void store(const std::string& text) { (void)snprintf(buffer, sizeof buffer, "%s", text.c_str()); }

}  // namespace

void setStatusMessage(const char* text) { store(text); }

void formatStatusMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    store(formatText(format, args));
    va_end(args);
}

const char* statusMessage() { return buffer; }

void logStatusMessage(const char* level) { getLogger().logLine(level, "%s\n", escapedText(buffer).c_str()); }
