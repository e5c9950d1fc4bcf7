#include "app/signature_status.h"

#include "agent/settings.h"

std::string packageSignatureLine(const Json::Value& document) {
    const Json::Value& signatures = document["packageSignatures"];
    if (!signatures.isObject()) return "";
    const Json::UInt64 keys = signatures["keys"].isUInt64() ? signatures["keys"].asUInt64() : 0;
    const Json::UInt64 invalid = signatures["invalidKeys"].isUInt64() ? signatures["invalidKeys"].asUInt64() : 0;
    if (!signatures["required"].isBool() || !signatures["required"].asBool()) {
        return "package signatures: not required\n";
    }
    // The setting's own fault first: a cut list's last item is invalid because of it.
    const std::string fault = signatures["fault"].isString() ? signatures["fault"].asString() : "";
    if (fault == "noKey") {
        return "package signatures: required, but packageKeys names no key: every install is refused\n";
    }
    if (fault == "cut") {
        return "package signatures: required, but packageKeys is longer than " + std::to_string(kTextSettingLimit) +
               " bytes: every install is refused\n";
    }
    if (invalid > 0) {
        return "package signatures: required, but packageKeys has " + std::to_string(invalid) +
               " invalid key(s): every install is refused\n";
    }
    return "package signatures: required, " + std::to_string(keys) + (keys == 1 ? " key\n" : " keys\n");
}
