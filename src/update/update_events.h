#pragma once
// The one way the record of an update changes: an event goes through the
// transition function, and the record it returns is written under
// .\journal\update.lock, so that the agent's commit and the watcher's rollback
// exclude each other.

#include <optional>

#include "update/update_transition.h"

// Reads the record and takes the transition for `event`. When the record is to
// change, the transition is taken again on the record read under the update's
// lock, and its record written. Nothing when that write failed (one ERROR line;
// the record on disk stays as it was). An unreadable record is logged at ERROR
// unless `logUnreadable` is false, and counts as none.
std::optional<UpdateTransition> takeUpdateEvent(const UpdateEvent& event, bool logUnreadable = true);
