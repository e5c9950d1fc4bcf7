#include "faults.h"

#include <utility>
#include <vector>

namespace {

const std::pair<FaultTarget, const char*> kTargetNames[] = {
    {FaultTarget::All, "all"},           {FaultTarget::CheckModules, "CheckModules"},
    {FaultTarget::SendLogs, "SendLogs"}, {FaultTarget::ResetState, "ResetState"},
    {FaultTarget::Metadata, "metadata"}, {FaultTarget::Package, "package"},
};

struct ModeInfo {
    FaultMode mode;
    const char* name;
    bool needsNumber;  // "slow:MS", "huge:MIB"
};

const ModeInfo kModes[] = {
    {FaultMode::None, "ok", false},
    {FaultMode::Refuse, "refuse", false},
    {FaultMode::Garbage, "garbage", false},
    {FaultMode::Empty, "empty", false},
    {FaultMode::Error500, "error500", false},
    {FaultMode::Slow, "slow", true},
    {FaultMode::Close, "close", false},
    {FaultMode::Huge, "huge", true},
    {FaultMode::NotFound, "notfound", false},
    {FaultMode::Redirect, "redirect", false},
    {FaultMode::Truncated, "truncated", false},
};

bool isEnvelopeTarget(FaultTarget target) {
    return target == FaultTarget::All || target == FaultTarget::CheckModules || target == FaultTarget::SendLogs ||
           target == FaultTarget::ResetState;
}

bool appliesTo(FaultMode mode, FaultTarget target) {
    switch (mode) {
        case FaultMode::Refuse:
            return isEnvelopeTarget(target);
        case FaultMode::NotFound:
        case FaultMode::Redirect:
        case FaultMode::Truncated:
            return target == FaultTarget::Package;
        case FaultMode::Huge:
            return target != FaultTarget::Package;
        default:
            return true;
    }
}

const ModeInfo* modeInfo(FaultMode mode) {
    for (const ModeInfo& info : kModes) {
        if (info.mode == mode) return &info;
    }
    return nullptr;
}

}  // namespace

std::optional<FaultTarget> parseFaultTarget(const std::string& name) {
    for (const auto& [target, text] : kTargetNames) {
        if (name == text) return target;
    }
    return std::nullopt;
}

std::string faultTargetName(FaultTarget target) {
    for (const auto& [candidate, text] : kTargetNames) {
        if (candidate == target) return text;
    }
    return "?";
}

std::optional<Fault> parseFault(FaultTarget target, const std::string& text, std::string& error) {
    size_t colon = text.find(':');
    std::string name = text.substr(0, colon);
    std::string argument = colon == std::string::npos ? std::string() : text.substr(colon + 1);

    const ModeInfo* info = nullptr;
    for (const ModeInfo& candidate : kModes) {
        if (name == candidate.name || (candidate.mode == FaultMode::None && name == "none")) info = &candidate;
    }
    if (info == nullptr) {
        error = "unknown fault mode: " + name;
        return std::nullopt;
    }
    if (!appliesTo(info->mode, target)) {
        error = "fault " + name + " does not apply to " + faultTargetName(target);
        return std::nullopt;
    }

    Fault fault;
    fault.mode = info->mode;
    if (info->needsNumber) {
        bool digits = !argument.empty() && argument.size() <= 9;
        for (char c : argument) digits = digits && c >= '0' && c <= '9';
        if (!digits || std::stoll(argument) <= 0) {
            error = "fault " + name + " wants a positive number: " + text;
            return std::nullopt;
        }
        fault.argument = std::stoll(argument);
    } else if (info->mode == FaultMode::Refuse) {
        fault.message = argument.empty() ? "refused by the development server" : argument;
    } else if (!argument.empty()) {
        error = "fault " + name + " takes no argument: " + text;
        return std::nullopt;
    }
    return fault;
}

std::string describeFault(const Fault& fault) {
    const ModeInfo* info = modeInfo(fault.mode);
    std::string text = info ? info->name : "?";
    if (fault.mode == FaultMode::Slow || fault.mode == FaultMode::Huge) {
        text += ":" + std::to_string(fault.argument);
    } else if (fault.mode == FaultMode::Refuse) {
        text += ":" + fault.message;
    }
    return text;
}

bool FaultTable::apply(const std::string& assignment, std::string& error) {
    size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
        error = "a fault is written TARGET=MODE: " + assignment;
        return false;
    }
    Json::Value one(Json::objectValue);
    one[assignment.substr(0, equals)] = assignment.substr(equals + 1);
    return applyAll(one, error);
}

bool FaultTable::applyAll(const Json::Value& assignments, std::string& error) {
    if (!assignments.isObject()) {
        error = "faults must be an object of TARGET: MODE";
        return false;
    }
    std::vector<std::pair<FaultTarget, Fault>> parsed;
    for (const std::string& name : assignments.getMemberNames()) {
        std::optional<FaultTarget> target = parseFaultTarget(name);
        if (!target) {
            error = "unknown fault target: " + name;
            return false;
        }
        if (!assignments[name].isString()) {
            error = "the fault of " + name + " must be a text";
            return false;
        }
        std::optional<Fault> fault = parseFault(*target, assignments[name].asString(), error);
        if (!fault) return false;
        parsed.emplace_back(*target, *fault);
    }
    for (const auto& [target, fault] : parsed) set(target, fault);
    return true;
}

void FaultTable::set(FaultTarget target, const Fault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fault.mode == FaultMode::None) {
        faults_.erase(target);
    } else {
        faults_[target] = fault;
    }
}

void FaultTable::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

Fault FaultTable::faultFor(FaultTarget target) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto own = faults_.find(target);
    if (own != faults_.end()) return own->second;
    if (isEnvelopeTarget(target)) {
        auto all = faults_.find(FaultTarget::All);
        if (all != faults_.end()) return all->second;
    }
    return Fault{};
}

Json::Value FaultTable::describe() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value out(Json::objectValue);
    for (const auto& [target, fault] : faults_) out[faultTargetName(target)] = describeFault(fault);
    return out;
}
