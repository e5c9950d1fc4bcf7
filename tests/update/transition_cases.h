#pragma once
// The events and records that the transition function's table test and its
// printed table (docs/architecture.md) are made of.

#include <string>

#include "update/update_transition.h"

namespace transition_cases {

constexpr int kStates = static_cast<int>(UpdateState::Reported) + 1;
constexpr int64_t kNow = 1000;
inline const char* const kMd5 = "0123456789abcdef0123456789abcdef";
inline const char* const kExecutable = "/opt/brimlock/pvBrimlock";

inline UpdateEvent ev(UpdateEventKind kind, UpdateRole role = UpdateRole::AgentInLoop) {
    UpdateEvent e;
    e.kind = kind;
    e.role = role;
    e.now = kNow;
    e.md5 = kMd5;
    e.fileId = 13;
    e.executable = kExecutable;
    return e;
}

// The version that started while the update waited for its commit, in its loop,
// with this iteration's exchange accepted.
inline UpdateEvent newVersion(bool probed = true) {
    UpdateEvent e = ev(UpdateEventKind::AgentLoops);
    e.startCounted = true;
    e.exchangeAccepted = true;
    e.anyExchangeAccepted = true;
    e.probesPassed = probed;
    return e;
}

template <typename F>
UpdateEvent with(UpdateEvent e, F change) {
    change(e);
    return e;
}

// The record of the cases' update in `state`; the installer's result is 0 once it
// is installed, so that a commit can follow.
inline UpdateRecord recordIn(UpdateState state, bool pastDeadline = false, bool restartWanted = false) {
    UpdateRecord record;
    record.state = state;
    record.md5 = kMd5;
    record.fileId = 13;
    record.executable = kExecutable;
    record.deadline = pastDeadline ? kNow : kNow + 1;
    record.deadlineSeconds = 900;
    record.starts = 2;
    record.note = "process 7 started";
    record.installerResult = state == UpdateState::Installed ? 0 : 3;
    record.restartWanted = restartWanted;
    record.failure = "update failed: restart more than 3 times in 5 minute.";
    return record;
}

}  // namespace transition_cases
