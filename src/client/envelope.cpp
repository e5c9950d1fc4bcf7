#include "client/envelope.h"

#include "client/json_text.h"
#include "platform/clock.h"

Json::Value currentTimeValue() { return Json::Value(static_cast<Json::Int64>(platform::currentTime())); }

Json::Value makeEnvelope(const std::string& interfaceName, const Json::Value& payload,
                         const std::string& password) {
    Json::Value envelope(Json::nullValue);
    envelope["version"] = "v1.0.1";
    envelope["caller"] = "win_brimlock_agent";
    envelope["password"] = password;
    envelope["callee"] = "brimlock_server";
    envelope["eventId"] = currentTimeValue();
    envelope["timestamp"] = currentTimeValue();
    envelope["interface"]["interfaceName"] = interfaceName;
    envelope["interface"]["para"] = payload;
    return envelope;
}

std::string buildEnvelope(const std::string& interfaceName, const Json::Value& payload,
                          const std::string& password) {
    return toCompactJson(makeEnvelope(interfaceName, payload, password));
}

std::string loggableBody(const Json::Value& envelope) {
    Json::Value shown = envelope;
    shown["password"] = "";
    return toCompactJson(shown);
}
