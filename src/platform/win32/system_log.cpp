#include "platform/system_log.h"

#include <windows.h>

namespace platform {

namespace {

// The event's type and the severity its message table gives the id
// (lifecycle_messages.mc): the top two bits of the full id, which Event Viewer
// looks the text up by. The id an operator sees and queries is the low 16 bits.
struct EventType {
    WORD type;
    DWORD severityBits;
};

EventType eventType(int priority) {
    if (priority <= 3) return {EVENTLOG_ERROR_TYPE, 0xC0000000u};
    if (priority == 4) return {EVENTLOG_WARNING_TYPE, 0x80000000u};
    return {EVENTLOG_INFORMATION_TYPE, 0x40000000u};
}

}  // namespace

void writeSystemLog(const SystemLogEntry& entry) {
    HANDLE source = RegisterEventSourceA(nullptr, kSystemLogIdentifier);
    if (source == nullptr) return;
    std::vector<const char*> strings;
    for (const std::string& text : entry.insertionStrings) strings.push_back(text.c_str());
    const EventType type = eventType(entry.priority);
    // The agent's texts are in the ANSI code page, which the A call converts from.
    // Without the source registered (a copy from the zip), Windows still logs the
    // event, with its strings, under a note that its description is missing.
    ReportEventA(source, type.type, 0, type.severityBits | entry.eventId, nullptr, static_cast<WORD>(strings.size()), 0,
                 strings.empty() ? nullptr : strings.data(), nullptr);
    DeregisterEventSource(source);
}

}  // namespace platform
