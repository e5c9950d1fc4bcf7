#include "platform/system_log.h"

#include <windows.h>

#include "platform/text_encoding.h"

namespace platform {

namespace {

WORD eventType(int priority) {
    if (priority <= 3) return EVENTLOG_ERROR_TYPE;
    if (priority == 4) return EVENTLOG_WARNING_TYPE;
    return EVENTLOG_INFORMATION_TYPE;
}

}  // namespace

void writeSystemLog(const SystemLogEntry& entry) {
    HANDLE source = RegisterEventSourceA(nullptr, kSystemLogIdentifier);
    if (source == nullptr) return;
    std::vector<std::string> texts = {entry.message};
    for (const auto& field : entry.fields) texts.push_back(field.second);
    std::vector<const char*> strings;
    for (const std::string& text : texts) strings.push_back(text.c_str());
    // Without the source registered (a copy from the zip), Windows still logs the
    // event, with its strings, under a note that its description is missing.
    ReportEventA(source, eventType(entry.priority), 0, entry.eventId, nullptr, static_cast<WORD>(strings.size()), 0,
                 strings.data(), nullptr);
    DeregisterEventSource(source);
}

}  // namespace platform
