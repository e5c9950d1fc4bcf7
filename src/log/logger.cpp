#include "log/logger.h"

#include <cstdarg>
#include <cstdio>

#include "log/formatted_text.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

const char* const kLogDirectory = ".\\logs\\";
const char* const kLogBaseName = "brimlock";

void currentFileName(char (&name)[260]) { snprintf(name, sizeof name, "%s%s.log", kLogDirectory, kLogBaseName); }

void olderFileName(char (&name)[260]) { snprintf(name, sizeof name, "%s%s%d.log", kLogDirectory, kLogBaseName, 2); }

}  // namespace

Logger& getLogger() {
    static Logger* instance = new Logger();  // never destroyed: logging works to the very end
    return *instance;
}

void Logger::logLine(const char* level, const char* format, ...) {
    char name[260];
    currentFileName(name);
    // Text mode: on Windows every newline is stored as CR LF, on POSIX as LF.
    FILE* file = platform::openAppendFile(name, kLogFileMode);
    FILE* out = file != nullptr ? file : stderr;

    platform::LocalTime now = platform::toLocalTime(platform::currentTime());
    fprintf(out, "[%04d-%02d-%02d %02d:%02d:%02d][%s] ", now.year, now.month, now.day, now.hour,
            now.minute, now.second, level);
    va_list args;
    va_start(args, format);
    const std::string text = formatText(format, args);
    va_end(args);
    fwrite(text.data(), 1, text.size(), out);

    if (file != nullptr) fclose(file);
    rotateLog();
}

void Logger::rotateLog() {
    char name[260];
    currentFileName(name);
    std::optional<uint32_t> size = platform::fileSizeLow32(name);
    if (!size || *size == 0xFFFFFFFFu || *size < kRotateSize) return;
    if (!platform::pathExists(name)) return;
    char older[260];
    olderFileName(older);
    std::remove(platform::nativePath(older).c_str());
    std::rename(platform::nativePath(name).c_str(), platform::nativePath(older).c_str());
}
