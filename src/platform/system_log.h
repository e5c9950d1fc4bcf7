#pragma once
// The system's own log, where a host's operator looks first: journald on Linux
// (its native protocol, through libsystemd), the Application event log on Windows
// (the event source pvBrimlock, registered by the installer, whose message table
// is compiled into the executable). Nothing here fails or retries: a system with
// no journald listening, or an unregistered source, loses the entry silently; the
// agent's own log file has the same text.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct SystemLogEntry {
    std::string message;    // journald MESSAGE
    int priority = 6;       // syslog's: 3 error, 4 warning, 6 information
    std::string messageId;  // journald MESSAGE_ID: 32 lowercase hexadecimal digits
    uint32_t eventId = 0;   // the Windows event id (1000 on), without the severity bits
    // journald fields (upper case names), in order.
    std::vector<std::pair<std::string, std::string>> fields;
    // Windows: the event's insertion strings, %1 to %n of its message table text
    // (the message, then the fields at fixed places).
    std::vector<std::string> insertionStrings;
};

// The name the agent's entries carry: journald's SYSLOG_IDENTIFIER, the Windows
// event source.
inline constexpr const char* kSystemLogIdentifier = "pvBrimlock";

void writeSystemLog(const SystemLogEntry& entry);

}  // namespace platform
