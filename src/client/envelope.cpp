#include "client/envelope.h"

#include "client/json_text.h"
#include "log/secret.h"
#include "platform/clock.h"
#include "platform/text_encoding.h"

Json::Value currentTimeValue() { return Json::Value(static_cast<Json::Int64>(platform::currentTime())); }

Json::Value makeEnvelope(const std::string& interfaceName, const Json::Value& payload, const std::string& password) {
    Json::Value envelope(Json::nullValue);
    envelope["version"] = "v1.0.1";
    envelope["caller"] = "win_brimlock_agent";
    envelope["password"] = platform::toUtf8(password);
    envelope["callee"] = "brimlock_server";
    envelope["eventId"] = currentTimeValue();
    envelope["timestamp"] = currentTimeValue();
    envelope["interface"]["interfaceName"] = interfaceName;
    // The agent's texts are in the system's code page; JSON carries UTF-8 only.
    envelope["interface"]["para"] = withConvertedTexts(payload, platform::toUtf8);
    return envelope;
}

std::string buildEnvelope(const std::string& interfaceName, const Json::Value& payload, const std::string& password) {
    return toCompactJson(makeEnvelope(interfaceName, payload, password));
}

std::string loggableBody(const Json::Value& envelope) {
    Json::Value shown = envelope;
    shown["password"] = "";
    // The uuid is the metadata service's answer: the one outside text of a payload
    // that was not masked where it was composed.
    Json::Value& para = shown["interface"]["para"];
    if (para.isObject() && para.isMember("uuid") && para["uuid"].isString()) {
        para["uuid"] = maskSecret(para["uuid"].asString());
    }
    return toCompactJson(shown);
}
