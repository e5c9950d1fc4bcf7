#include "client/check_modules.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "client/compact_json_head.h"
#include "client/exchange.h"
#include "client/host_identity.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "platform/paths.h"

namespace {

class CheckModulesReporter : public ExchangeReporter {
public:
    void initFailure() override { getLogger().logLine(kError, "check modules error: curl_easy_init() fail.\n"); }
    void transferFailure(const std::string&, const char* error) override {
        getLogger().logLine(kError, "check modules error: %s.\n", error);
    }
    void noAnswer() override { getLogger().logLine(kError, "check modules error: received from http fail.\n"); }
    void refusal(int returnCode, const std::string& returnMsg) override {
        getLogger().logLine(kError, "check modules error, retcode : %d, msg : %s.\n", returnCode,
                            quotedText(returnMsg).c_str());
    }
    void exception(const std::string& body, const char* what) override {
        getLogger().logLine(kError, "check modules error, response: %s, exception: %s.\n", quotedText(body).c_str(),
                            what);
    }
    void success(const std::string&) override { getLogger().logLine(kInfo, "check modules succ.\n"); }
};

// The entry as the compact writer writes it, quoted; the writer's own final line
// feed stays after the quoted text. Only the head of the JSON that the quoted text
// can show is written, so a huge entry costs little more than a small one.
void logUnknownStatus(int32_t status, const Json::Value& entry) {
    // The package address as every logged address: without credentials and query values.
    Json::Value masked;
    const Json::Value* shown = &entry;
    if (entry["uri"].isString()) {
        masked = entry;
        masked["uri"] = maskedUrl(entry["uri"].asString());
        shown = &masked;
    }
    std::string quoted;
    for (size_t keep = 4 * kQuotedTextLimit;; keep *= 4) {
        std::string head;
        const size_t total = compactJsonHead(*shown, keep, head);
        if (quotedTextHead(head, total, quoted)) break;
    }
    getLogger().logLine(kError, "unknow status: %d, data: %s\n", status, (quoted + "\n").c_str());
}

const char* jsonTypeName(const Json::Value& value) {
    switch (value.type()) {
        case Json::nullValue:
            return "null";
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            return "a number";
        case Json::stringValue:
            return "a string";
        case Json::booleanValue:
            return "a boolean";
        case Json::arrayValue:
            return "an array";
        case Json::objectValue:
            return "an object";
    }
    return "a value";
}

// Reads the entry's members, in the order status, moduleId, fileId, name, uri, md5,
// installPath, into the record. A missing or null member reads as 0 or empty text.
// False, with the end of a skip line in `unreadable`, when an integer member holds
// no whole number of 32 bits (a boolean, a fraction or a larger number is none) or
// a text member is an array or an object.
bool readEntry(const Json::Value& entry, ModuleInfo& module, int32_t& status, std::string& unreadable) {
    auto readInteger = [&](const char* key, int32_t& out) {
        const Json::Value& member = entry[key];
        if (!member.isNull() && !member.isInt()) {
            unreadable = std::string(key) + " is " + jsonTypeName(member) + ", not a 32-bit integer";
            return false;
        }
        out = member.asInt();
        return true;
    };
    auto readText = [&](const char* key, std::string& out) {
        const Json::Value& member = entry[key];
        if (member.isArray() || member.isObject()) {
            unreadable = std::string(key) + " is " + jsonTypeName(member) + ", not a text";
            return false;
        }
        out = member.asString();
        return true;
    };
    module.failCount = 0;
    return readInteger("status", status) && readInteger("moduleId", module.moduleId) &&
           readInteger("fileId", module.fileId) && readText("name", module.name) && readText("uri", module.uri) &&
           readText("md5", module.md5) && readText("installPath", module.installPath);
}

// True when the answer asks for at least one install.
bool asksForAnInstall(const Json::Value& entries) {
    if (!entries.isArray()) return false;
    for (Json::ArrayIndex i = 0; i < entries.size(); ++i) {
        const Json::Value& entry = entries[i];
        if (entry.isObject() && entry["status"].isInt() && entry["status"].asInt() == 1) return true;
    }
    return false;
}

// The places an install of this answer must leave alone: those of the watch list
// that the answer replaces, and those of the answer's entries before it that are
// watched or installed. An entry's path is normalised only when an install needs
// it, and once.
class AnswerPlaces {
public:
    // Without an install in the answer nothing is kept.
    AnswerPlaces(const Json::Value& entries, const std::vector<ModuleInfo>& watchList)
        : entries_(entries), wanted_(asksForAnInstall(entries)) {
        if (!wanted_) return;
        for (const ModuleInfo& module : watchList) add(module.moduleId, module.installPath);
    }

    void noteEntry(Json::ArrayIndex index) {
        if (wanted_) pending_.push_back(index);
    }
    const std::vector<ModulePlace>& places() {
        for (Json::ArrayIndex index : pending_) {
            const Json::Value& entry = entries_[index];
            add(entry["moduleId"].asInt(), entry["installPath"].asString());
        }
        pending_.clear();
        return places_;
    }

private:
    void add(int32_t moduleId, const std::string& installPath) {
        places_.push_back({moduleId, platform::normalisedAbsolutePath(installPath)});
    }

    const Json::Value& entries_;
    const bool wanted_;
    std::vector<Json::ArrayIndex> pending_;
    std::vector<ModulePlace> places_;
};

}  // namespace

Json::Value checkModulesPayload(const std::string& uuid, const std::string& mac, int32_t osType,
                                const std::vector<ModuleInfo>& watchList, ModuleActions& actions) {
    Json::Value payload(Json::nullValue);
    payload["uuid"] = uuid;
    payload["mac"] = mac;
    payload["osType"] = static_cast<Json::Int>(osType);
    for (const ModuleInfo& module : watchList) {
        const char* list = actions.hasMarker(module.name) != 0 ? "installed" : "uninstalled";
        payload[list].append(static_cast<Json::Int>(module.moduleId));
    }
    return payload;
}

void applyCheckModulesAnswer(const Json::Value& answer, std::vector<ModuleInfo>& watchList, ModuleActions& actions) {
    const Json::Value& entries = answer["returnData"];
    // Checked before the list is emptied, so a refused answer leaves it as it was.
    if (entries.size() > kMaxModuleEntries) {
        throw std::length_error("returnData holds " + std::to_string(entries.size()) + " entries, more than " +
                                std::to_string(kMaxModuleEntries));
    }
    actions.answerAccepted();
    // Taken before the list is emptied: an install must leave its modules alone.
    AnswerPlaces places(entries, watchList);
    watchList.clear();
    for (Json::ArrayIndex i = 0; i < entries.size(); ++i) {
        const Json::Value& entry = entries[i];
        // A null or a number names no module: watching it would probe a script at
        // the file-system root in every iteration.
        if (!entry.isObject()) {
            getLogger().logLine(kError, "skip entry %u of returnData: %s is not an object\n", i, jsonTypeName(entry));
            continue;
        }
        int32_t status = 0;
        ModuleInfo module;
        std::string unreadable;
        // One malformed entry must not end the answer: the watch list is already
        // emptied, and the entries after it would never be carried out.
        if (!readEntry(entry, module, status, unreadable)) {
            getLogger().logLine(kError, "skip entry %u of returnData: %s\n", i, unreadable.c_str());
            continue;
        }
        switch (status) {
            case 0:
                places.noteEntry(i);
                if (module.moduleId != kAgentModuleId) watchList.push_back(std::move(module));
                break;
            case 1: {
                int result = actions.installModule(module, places.places());
                places.noteEntry(i);
                actions.sendLogs(module, result);
                if (actions.hasMarker(module.name) > 0) watchList.push_back(module);
                break;
            }
            case -1:
                actions.uninstallModule(module.installPath);
                actions.sendLogs(module, -2);
                break;
            default:
                logUnknownStatus(status, entry);
                break;
        }
    }
}

int checkModules(const ClientSettings& settings, std::vector<ModuleInfo>& watchList, ModuleActions& actions,
                 ExchangeOutcome* outcome) {
    CheckModulesReporter reporter;
    ExchangeSpec exchange;
    exchange.interfaceName = "CheckModules";
    exchange.url = settings.url;
    exchange.applyTls = settings.isHttps;
    exchange.reporter = &reporter;
    exchange.outcome = outcome;
    exchange.maxAnswerSize = kMaxCheckModulesAnswerSize;
    exchange.buildPayload = [&] {
        const std::string& uuid = getInstanceUuid(settings.metadataHost, settings.transfer);
        const std::string& mac = getMacAddress();
        return checkModulesPayload(uuid, mac, settings.osType, watchList, actions);
    };
    exchange.onSuccess = [&](const Json::Value& answer) { applyCheckModulesAnswer(answer, watchList, actions); };
    return postEnvelope(settings, exchange);
}
