#include "log/logger.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "log/formatted_text.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

const char* const kLogDirectory = ".\\logs\\";
const char* const kLogBaseName = "brimlock";

void currentFileName(char (&name)[260]) { (void)snprintf(name, sizeof name, "%s%s.log", kLogDirectory, kLogBaseName); }

void olderFileName(char (&name)[260]) {
    (void)snprintf(name, sizeof name, "%s%s%d.log", kLogDirectory, kLogBaseName, 2);
}

}  // namespace

Logger& getLogger() {
    static Logger* instance = new Logger();  // never destroyed: logging works to the very end
    return *instance;
}

void Logger::logLine(const char* level, const char* format, ...) {
    char name[260];
    currentFileName(name);
    platform::LocalTime now = platform::toLocalTime(platform::currentTime());
    char header[64];
    (void)snprintf(header, sizeof header, "[%04d-%02d-%02d %02d:%02d:%02d][%s] ", now.year, now.month, now.day,
                   now.hour, now.minute, now.second, level);
    va_list args;
    va_start(args, format);
    const std::string entry = header + formatText(format, args);
    va_end(args);
    // One write of the whole entry (on Windows every newline stored as CR LF), so
    // that another process's entry never lands inside it; without the file, the
    // entry goes to standard error.
    if (!platform::appendToFile(name, entry, kLogFileMode)) {
        (void)fwrite(entry.data(), 1, entry.size(), stderr);
    }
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
    // Windows renames onto no existing file, so the older one goes first (absent at
    // the first rotation). A rename that fails leaves the file as it is: the next
    // line tries again, and no line is lost.
    (void)std::remove(platform::nativePath(older).c_str());
    (void)std::rename(platform::nativePath(name).c_str(), platform::nativePath(older).c_str());
}
