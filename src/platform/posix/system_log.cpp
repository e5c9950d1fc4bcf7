#include "platform/system_log.h"

#include <sys/uio.h>
#include <systemd/sd-journal.h>

namespace platform {

void writeSystemLog(const SystemLogEntry& entry) {
    std::vector<std::string> items = {"MESSAGE=" + entry.message, "PRIORITY=" + std::to_string(entry.priority),
                                      std::string("SYSLOG_IDENTIFIER=") + kSystemLogIdentifier,
                                      "MESSAGE_ID=" + entry.messageId};
    for (const auto& field : entry.fields) items.push_back(field.first + "=" + field.second);
    std::vector<iovec> parts;
    parts.reserve(items.size());
    for (std::string& item : items) parts.push_back({&item[0], item.size()});
    // The native protocol carries a value with line ends as it is. Without a
    // journald (no socket) the call fails at once, and the entry is left out.
    (void)sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
}

}  // namespace platform
