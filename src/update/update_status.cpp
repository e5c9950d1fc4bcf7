#include "update/update_status.h"

#include "log/quoted_text.h"

Json::Value updateStatusValue(const std::optional<UpdateRecord>& record) {
    if (!record) return Json::Value(Json::nullValue);
    Json::Value value(Json::objectValue);
    value["state"] = updateStateName(record->state);
    value["inProgress"] = record->state != UpdateState::Reported;
    value["md5"] = quotedText(record->md5);
    value["fileId"] = static_cast<Json::Int>(record->fileId);
    value["previousVersion"] = quotedText(record->previousVersion);
    value["deadline"] = static_cast<Json::Int64>(record->deadline);
    if (updateSettled(record->state)) {
        value["outcome"] = record->state == UpdateState::Committed ? 0 : static_cast<Json::Int>(record->outcome);
        value["failure"] = quotedText(record->failure);
    }
    return value;
}
