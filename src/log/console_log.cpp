#include "log/console_log.h"

#include <cstdarg>
#include <cstdio>

#include "log/formatted_text.h"
#include "log/secret.h"

void consoleLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = withoutSecret(formatText(format, args));
    va_end(args);
    fwrite(text.data(), 1, text.size(), stderr);
    fputc('\n', stderr);
    fflush(stderr);
}

void printOutput(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = withoutSecret(formatText(format, args));
    va_end(args);
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}
