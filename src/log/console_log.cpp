#include "log/console_log.h"

#include <cstdarg>
#include <cstdio>

#include "log/formatted_text.h"

namespace {

void write(FILE* stream, const char* format, va_list args, bool addNewline) BRIMLOCK_PRINTF(2, 0);

void write(FILE* stream, const char* format, va_list args, bool addNewline) {
    const std::string text = formatText(format, args);
    // A console that takes no text leaves nowhere to say so.
    (void)fwrite(text.data(), 1, text.size(), stream);
    if (addNewline) (void)fputc('\n', stream);
    (void)fflush(stream);
}

}  // namespace

void consoleLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write(stderr, format, args, true);
    va_end(args);
}

void printOutput(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write(stdout, format, args, false);
    va_end(args);
}
