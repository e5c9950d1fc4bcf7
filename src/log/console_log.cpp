#include "log/console_log.h"

#include <cstdarg>
#include <cstdio>

void consoleLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    fflush(stderr);
}
