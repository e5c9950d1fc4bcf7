#include "agent/agent_status.h"
#include "agent/update_status.h"

#include <cstdio>

#include <json/value.h>

#include "client/json_text.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "platform/files.h"
#include "platform/text_encoding.h"

namespace {

const char* const kTemporaryStatusFile = ".\\status.json.tmp";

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

}  // namespace

const char* agentVersion() { return BRIMLOCK_VERSION; }

const char* installStepName(int step) {
    static const char* const names[] = {"download", "digest check", "stop", "backup", "installer", "supervision"};
    return step >= 1 && step <= 6 ? names[step - 1] : "";
}

std::string statusDocument(const AgentStatus& status) {
    Json::Value document(Json::objectValue);
    document["version"] = agentVersion();
    document["pid"] = static_cast<Json::UInt>(status.processId);
    document["startTime"] = timeValue(status.startTime);
    document["pollPeriod"] = timeValue(status.pollPeriod);
    document["startUpReport"] = exchangeValue(status.startUpReport);
    document["checkModules"] = exchangeValue(status.checkModules);
    document["nextPoll"] = timeValue(status.nextPoll);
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
    Json::Value watched(Json::arrayValue);
    for (const WatchedModule& entry : status.watchList) {
        Json::Value module = moduleValue(entry.module);
        module["failCount"] = static_cast<Json::Int>(entry.module.failCount);
        module["marker"] = markerText(entry.marker);
        watched.append(module);
    }
    document["watchList"] = watched;
    document["update"] = updateStatusValue(status.update);
    // Names, paths and outcome texts are in the system's code page; JSON carries UTF-8.
    return toCompactJson(withConvertedTexts(document, platform::toUtf8));
}

bool writeStatusFile(const std::string& document) {
    FILE* file = platform::openFile(kTemporaryStatusFile, "wb");
    int error = 0;
    if (file == nullptr) {
        error = platform::lastErrorCode();
    } else {
        const bool written = fwrite(document.data(), 1, document.size(), file) == document.size();
        if (fclose(file) != 0 || !written) error = platform::lastErrorCode();
        if (error == 0) error = platform::replaceFile(kTemporaryStatusFile, kStatusFile);
        if (error != 0) platform::deleteFile(kTemporaryStatusFile);
    }
    // One line per run of failures, not one a minute.
    static bool failing = false;
    if (error == 0) {
        failing = false;
        return true;
    }
    if (!failing) getLogger().logLine(kError, "write status file %s failed, error = %d.\n", kStatusFile, error);
    failing = true;
    return false;
}
