#include "agent/agent_status.h"
#include "update/update_status.h"

#include <cstdio>

#include <json/value.h>

#include "client/json_text.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/text_encoding.h"

namespace {

Json::Value timeValue(int64_t seconds) { return Json::Value(static_cast<Json::Int64>(seconds)); }

Json::Value exchangeValue(const ExchangeRecord& record) {
    Json::Value value(Json::objectValue);
    if (record.time == 0) return Json::Value(Json::nullValue);
    value["time"] = timeValue(record.time);
    value["outcome"] = record.outcome.result;
    value["text"] = record.outcome.text;
    return value;
}

Json::Value moduleValue(const ModuleInfo& module) {
    Json::Value value(Json::objectValue);
    value["name"] = quotedText(module.name);
    value["moduleId"] = static_cast<Json::Int>(module.moduleId);
    value["fileId"] = static_cast<Json::Int>(module.fileId);
    value["installPath"] = quotedText(module.installPath);
    return value;
}

const char* markerText(int marker) {
    if (marker > 0) return "present";
    if (marker == 0) return "missing";
    return "no marker directory";
}

// Whether packages must be signed and by how many keys; the keys themselves are
// not needed to tell.
Json::Value packageSignaturesValue(const PackageKeys& keys) {
    Json::Value value(Json::objectValue);
    value["required"] = keys.required();
    value["keys"] = static_cast<Json::UInt64>(keys.keys.size());
    value["invalidKeys"] = static_cast<Json::UInt64>(keys.invalid.size());
    if (keys.fault == PackageKeysFault::NoKey) value["fault"] = "noKey";
    if (keys.fault == PackageKeysFault::Cut) value["fault"] = "cut";
    return value;
}

}  // namespace

const char* installStepName(int step) {
    static const char* const names[] = {"download", "digest check", "stop", "backup", "installer", "supervision"};
    return step >= 1 && step <= 6 ? names[step - 1] : "";
}

std::string statusDocument(const AgentStatus& status) {
    Json::Value document(Json::objectValue);
    document["version"] = agentVersion();
    document["pid"] = static_cast<Json::UInt>(status.processId);
    document["startTime"] = timeValue(status.startTime);
    document["processStart"] = static_cast<Json::UInt64>(status.process.startTime);
    document["boot"] = status.process.boot;
    document["pollPeriod"] = timeValue(status.pollPeriod);
    document["startUpReport"] = exchangeValue(status.startUpReport);
    document["checkModules"] = exchangeValue(status.checkModules);
    document["nextPoll"] = timeValue(status.nextPoll);
    if (status.startSplayUntil != 0) document["startSplayUntil"] = timeValue(status.startSplayUntil);
    if (status.clockOffset) document["clockOffset"] = timeValue(*status.clockOffset);
    if (status.install) {
        Json::Value install = moduleValue(status.install->module);
        install["step"] = status.install->step;
        install["stepName"] = installStepName(status.install->step);
        install["since"] = timeValue(status.install->since);
        install["stepSince"] = timeValue(status.install->stepSince);
        document["install"] = install;
    } else {
        document["install"] = Json::Value(Json::nullValue);
    }
    if (status.lastInstall) {
        Json::Value last = moduleValue(status.lastInstall->module);
        last["result"] = status.lastInstall->result;
        last["stepName"] = installStepName(status.lastInstall->result);
        last["since"] = timeValue(status.lastInstall->since);
        last["end"] = timeValue(status.lastInstall->end);
        document["lastInstall"] = last;
    } else {
        document["lastInstall"] = Json::Value(Json::nullValue);
    }
    document["update"] = updateStatusValue(status.update);
    if (status.packageKeys != nullptr) document["packageSignatures"] = packageSignaturesValue(*status.packageKeys);
    if (!status.ownFilesFault.empty()) document["ownFilesFault"] = status.ownFilesFault;
    if (status.clientCertificate) {
        Json::Value certificate(Json::objectValue);
        certificate["inUse"] = status.clientCertificate->inUse;
        if (!status.clientCertificate->store.empty()) {
            certificate["store"] = quotedText(status.clientCertificate->store);
        } else if (status.clientCertificate->inUse) {
            certificate["subject"] = quotedText(status.clientCertificate->subject);
            certificate["issuer"] = quotedText(status.clientCertificate->issuer);
            certificate["notAfter"] = timeValue(status.clientCertificate->notAfter);
        }
        document["clientCertificate"] = certificate;
    }
    const size_t watched = status.watchList != nullptr ? status.watchList->size() : 0;
    document["watchListSize"] = static_cast<Json::UInt64>(watched);
    // Names, paths and outcome texts are in the system's code page; JSON carries UTF-8.
    std::string text = toCompactJson(withConvertedTexts(document, platform::toUtf8));
    // The watch list goes in entry by entry, so only the listed part is ever held:
    // the object's closing brace and line feed come off and go on again after it.
    text.erase(text.rfind('}'));
    text += ",\"watchList\":[";
    const size_t listStart = text.size();
    for (size_t i = 0; i < watched; ++i) {
        const ModuleInfo& module = (*status.watchList)[i];
        Json::Value entry = moduleValue(module);
        entry["failCount"] = static_cast<Json::Int>(module.failCount);
        entry["marker"] = markerText(status.marker != nullptr ? status.marker(module.name) : 0);
        std::string written = toCompactJson(withConvertedTexts(entry, platform::toUtf8));
        written.pop_back();
        if (text.size() - listStart + written.size() + 1 > kStatusWatchListShare) break;
        if (i != 0) text += ',';
        text += written;
    }
    text += "]}\n";
    return text;
}

bool writeStatusFile(const std::string& document) {
    const int error = platform::writeFileDurably(kStatusFile, document, {kStatusFileMode});
    // One line per run of failures, not one a minute.
    static bool failing = false;
    if (error == 0) {
        failing = false;
        return true;
    }
    if (!failing)
        getLogger().logLine(kError, "write status file %s failed, error = %d.\n",
                            platform::nativePath(kStatusFile).c_str(), error);
    failing = true;
    return false;
}
