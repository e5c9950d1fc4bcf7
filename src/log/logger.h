#pragma once
// The file log: one timestamped entry per call in .\logs\brimlock.log, rotated to
// .\logs\brimlock2.log at 5 MiB. When the file cannot be opened (no logs
// directory), the entry goes to standard error instead, with the same header.

#include <cstdint>

#include "log/format_attribute.h"

// The only two level words.
inline constexpr const char* kInfo = "INFO";
inline constexpr const char* kError = "ERROR";

class Logger {
public:
    // Writes "[YYYY-MM-DD hh:mm:ss][LEVEL] " and the formatted text; adds no line end.
    void logLine(const char* level, const char* format, ...) BRIMLOCK_PRINTF(3, 4);

    // Moves the current file to the older generation once it holds 5 MiB or more.
    void rotateLog();

    static constexpr uint32_t kRotateSize = 5242880;
    // A new log file: every user may read it, only the agent may add to it, whatever
    // the umask (POSIX; Windows: the folder's access).
    static constexpr uint32_t kLogFileMode = 0644;
};

// The process's single logger, created on first use and never destroyed.
Logger& getLogger();
