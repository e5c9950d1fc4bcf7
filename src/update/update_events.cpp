#include "update/update_events.h"

#include "deploy/install_journal.h"
#include "platform/directories.h"
#include "platform/file_lock.h"
#include "platform/files.h"

std::optional<UpdateTransition> takeUpdateEvent(const UpdateEvent& event, bool logUnreadable) {
    UpdateTransition transition = updateTransition(readUpdateRecord(logUnreadable), event);
    if (!transition.changed) return transition;
    if (!platform::isDirectory(kJournalFolder)) platform::createDirectory(kJournalFolder);
    const platform::FileLock lock(kUpdateLockFile, true);
    transition = updateTransition(readUpdateRecord(logUnreadable), event);
    if (transition.changed && !writeUpdateRecord(*transition.record)) return std::nullopt;
    return transition;
}
