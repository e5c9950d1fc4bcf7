// The CheckModules answer, from the body text through the success step, with the
// installs, uninstalls, marker checks and reports replaced by a recorder.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "answer_harness.h"
#include "client/check_modules.h"
#include "client/envelope.h"
#include "client/json_bounds.h"
#include "client/json_text.h"

namespace {

// What the success step asked for, in order.
struct Action {
    enum Kind { install, uninstall, report } kind;
    int32_t moduleId;
    int32_t value;  // the install result, or the reported status
};

// Touches neither disk nor network; its answers are derived from the entry so that
// every branch of the success step is reachable.
class RecordingActions : public ModuleActions {
public:
    int hasMarker(const std::string& name) override { return static_cast<int>(name.size() % 3) - 1; }
    int installModule(const ModuleInfo& module, const std::vector<ModulePlace>&) override {
        int result = static_cast<int>(static_cast<uint32_t>(module.fileId) % 7);
        actions.push_back({Action::install, module.moduleId, result});
        return result;
    }
    int uninstallModule(const std::string&) override {
        actions.push_back({Action::uninstall, 0, 0});
        return 0;
    }
    void sendLogs(const ModuleInfo& module, int32_t status) override {
        actions.push_back({Action::report, module.moduleId, status});
    }

    std::vector<Action> actions;
};

// Every value of the tree: the root, and each element and member below it.
size_t valuesIn(const Json::Value& value) {
    size_t count = 1;
    if (value.isArray() || value.isObject()) {
        for (const Json::Value& child : value) count += valuesIn(child);
    }
    return count;
}

// Every install and every uninstall is followed by its report, and nothing else is
// reported: an install by its result, an uninstall by -2.
void checkActions(const std::vector<Action>& actions) {
    for (size_t i = 0; i < actions.size(); i += 2) {
        const Action& a = actions[i];
        fuzz::check(a.kind != Action::report, "every report follows an install or an uninstall");
        fuzz::check(i + 1 < actions.size() && actions[i + 1].kind == Action::report,
                    "every install and uninstall is reported");
        const Action& r = actions[i + 1];
        if (a.kind == Action::install) {
            fuzz::check(r.moduleId == a.moduleId && r.value == a.value, "an install reports its own result");
        } else {
            fuzz::check(r.value == -2, "an uninstall reports status -2");
        }
    }
}

// Only a status that is exactly the integer 1 installs and -1 uninstalls: a fraction,
// a boolean or a text is never taken for one. A malformed entry is skipped, so an
// accepted answer may act on fewer entries, never on more.
void checkStatusesTaken(const Json::Value& entries, const std::vector<Action>& actions) {
    size_t installs = 0;
    size_t uninstalls = 0;
    if (entries.isArray()) {
        for (const Json::Value& entry : entries) {
            if (!entry.isObject() || !entry["status"].isInt()) continue;
            if (entry["status"].asInt() == 1) ++installs;
            if (entry["status"].asInt() == -1) ++uninstalls;
        }
    }
    size_t installed = 0;
    size_t uninstalled = 0;
    for (const Action& a : actions) {
        if (a.kind == Action::install) ++installed;
        if (a.kind == Action::uninstall) ++uninstalled;
    }
    fuzz::check(installed <= installs, "only an integer status 1 installs");
    fuzz::check(uninstalled <= uninstalls, "only an integer status -1 uninstalls");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Json::Value envelope = makeEnvelope("CheckModules", Json::Value(Json::objectValue), fuzz::kPassword);

    // A record no answer can produce (answers give failCount 0), to see whether the
    // watch list was replaced.
    ModuleInfo kept;
    kept.moduleId = 41;
    kept.name = "kept";
    kept.failCount = 3;
    std::vector<ModuleInfo> watchList{kept};

    RecordingActions actions;
    ExchangeSpec exchange;
    exchange.interfaceName = "CheckModules";
    exchange.onSuccess = [&](const Json::Value& answer) { applyCheckModulesAnswer(answer, watchList, actions); };
    fuzz::Outcome outcome = fuzz::feedAnswer(data, size, envelope, exchange, nullptr);

    bool replaced = !(watchList.size() == 1 && watchList[0].failCount == 3);
    if (!replaced) {
        fuzz::check(actions.actions.empty(), "nothing is carried out while the watch list stands");
    }
    if (outcome == fuzz::Outcome::noAnswer || outcome == fuzz::Outcome::refusal) {
        fuzz::check(!replaced, "a refused or missing answer leaves the watch list as it was");
    }
    if (outcome == fuzz::Outcome::success) {
        fuzz::check(replaced, "an accepted answer replaces the watch list");
    }
    if (replaced) {
        size_t watchedAgent = 0;
        for (const ModuleInfo& module : watchList) {
            fuzz::check(module.failCount == 0, "every watched entry starts with failCount 0");
            if (module.moduleId == 6) ++watchedAgent;
        }
        // The agent's own entry is watched only after an install of it.
        size_t agentInstalls = 0;
        for (const Action& a : actions.actions) {
            if (a.kind == Action::install && a.moduleId == 6) ++agentInstalls;
        }
        fuzz::check(watchedAgent <= agentInstalls, "the agent's entry is watched only after its install");
    }
    checkActions(actions.actions);

    // The bound checked before parsing must never be below what the reader builds.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* const end = text.c_str() + std::strlen(text.c_str());
    Json::Value parsed;
    try {
        if (parseJson(text.c_str(), end, parsed) == 0) {
            fuzz::check(countJsonValues(text.c_str(), static_cast<size_t>(end - text.c_str()), SIZE_MAX - 1) >=
                            valuesIn(parsed),
                        "the value count bounds the parsed values");
            if (outcome == fuzz::Outcome::success) checkStatusesTaken(parsed["returnData"], actions.actions);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
