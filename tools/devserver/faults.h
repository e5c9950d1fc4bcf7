#pragma once
// The misbehaviours the server can be switched to, per target, and the table of
// what is switched on. Set from the command line and from POST /_control while
// the server runs, read by every request.

#include <json/json.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

enum class FaultTarget { All, CheckModules, SendLogs, ResetState, Metadata, Package };

enum class FaultMode {
    None,       // answer normally
    Refuse,     // returnCode 1 with a message
    Garbage,    // status 200 with an HTML page instead of the answer
    Empty,      // status 200 with an empty body
    Error500,   // the normal body with HTTP status 500
    Slow,       // wait `argument` ms, then answer normally
    Close,      // close the connection without sending a byte
    Huge,       // stream an answer of `argument` MiB (valid JSON for envelopes)
    NotFound,   // package: 404
    Redirect,   // package: 302 to a copy of the package that is not faulted
    Truncated,  // package: a Content-Length larger than what is sent, then close
};

struct Fault {
    FaultMode mode = FaultMode::None;
    int64_t argument = 0;  // ms for Slow, MiB for Huge
    std::string message;   // returnMsg for Refuse
};

// "CheckModules", "metadata", ... ; nothing for an unknown name.
std::optional<FaultTarget> parseFaultTarget(const std::string& name);
std::string faultTargetName(FaultTarget target);

// Parses "MODE" or "MODE:ARG" for a target; nothing, with `error` set, when the
// mode is unknown, its argument is missing or not a positive number, or the mode
// does not apply to the target (refuse is for envelopes, notfound, redirect and
// truncated for packages, huge not for packages).
std::optional<Fault> parseFault(FaultTarget target, const std::string& text, std::string& error);

// The mode as it was written: "slow:3000", "refuse:go away", "ok".
std::string describeFault(const Fault& fault);

class FaultTable {
public:
    // Applies "TARGET=MODE[:ARG]"; false with `error` set when it does not parse.
    bool apply(const std::string& assignment, std::string& error);

    // Applies every member of an object {"TARGET":"MODE[:ARG]",...} or nothing at
    // all: false with `error` set when one member does not parse.
    bool applyAll(const Json::Value& assignments, std::string& error);

    // Switches every target back to normal answers.
    void clear();

    // What a request for the target is to suffer. For the three envelope
    // interfaces, a fault of their own wins over the one of "all".
    Fault faultFor(FaultTarget target) const;

    // {"TARGET":"MODE",...} of the targets that are switched on.
    Json::Value describe() const;

private:
    void set(FaultTarget target, const Fault& fault);

    mutable std::mutex mutex_;
    std::map<FaultTarget, Fault> faults_;
};
