#include "log/status_message.h"

#include <cstdarg>
#include <cstdio>

namespace {
char buffer[kStatusMessageSize];
}

void setStatusMessage(const char* text) { snprintf(buffer, sizeof buffer, "%s", text); }

void formatStatusMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
}

const char* statusMessage() { return buffer; }
