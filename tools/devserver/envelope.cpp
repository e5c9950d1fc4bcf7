#include "envelope.h"

#include "json_text.h"

namespace {

const Json::Value& para(const Envelope& envelope) {
    static const Json::Value none;
    const Json::Value& document = envelope.document;
    if (!document.isObject() || !document["interface"].isObject()) return none;
    const Json::Value& value = document["interface"]["para"];
    return value.isObject() ? value : none;
}

// A payload member as JSON text, or `missing` when it is absent.
std::string member(const Json::Value& payload, const char* name, const char* missing = "-") {
    if (!payload.isObject() || !payload.isMember(name)) return missing;
    return compactJson(payload[name]);
}

}  // namespace

Envelope parseEnvelope(const std::string& body) {
    Envelope envelope;
    std::string error;
    envelope.isJson = parseJsonText(body, envelope.document, error);
    if (!envelope.isJson) {
        envelope.document = Json::Value();
        return envelope;
    }
    const Json::Value& document = envelope.document;
    if (document.isObject() && document["interface"].isObject() && document["interface"]["interfaceName"].isString()) {
        envelope.interfaceName = document["interface"]["interfaceName"].asString();
    }
    return envelope;
}

Json::Value withoutPassword(const Json::Value& document) {
    Json::Value copy = document;
    if (copy.isObject() && copy.isMember("password")) copy["password"] = "";
    return copy;
}

bool passwordMatches(const Envelope& envelope, const std::string& expected) {
    const Json::Value& document = envelope.document;
    return document.isObject() && document["password"].isString() && document["password"].asString() == expected;
}

std::string describeEnvelope(const Envelope& envelope) {
    if (!envelope.isJson) return "request body is not JSON";
    const Json::Value& payload = para(envelope);
    const std::string& name = envelope.interfaceName;
    if (name == "SendLogs") {
        return "SendLogs module=" + member(payload, "moduleId") + " file=" + member(payload, "fileId") +
               " status=" + member(payload, "status") + " msg=" + member(payload, "msg");
    }
    if (name == "CheckModules") {
        return "CheckModules installed=" + member(payload, "installed", "[]") +
               " uninstalled=" + member(payload, "uninstalled", "[]");
    }
    if (name == "ResetState") {
        return "ResetState uuid=" + member(payload, "uuid") + " mac=" + member(payload, "mac");
    }
    return "unknown interface " + (name.empty() ? std::string("(none)") : compactJson(Json::Value(name)));
}
