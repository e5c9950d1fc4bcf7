#include "deploy/package_keys.h"

#include <sodium.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kKeyBytes = 2 + 8 + 32;

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

bool parsePackageKey(const std::string& text, PackageKey& key) {
    unsigned char bytes[kKeyBytes];
    size_t length = 0;
    // The whole text must be base64 of exactly one key: no ignored characters, no
    // trailing bytes.
    if (sodium_base642bin(bytes, sizeof bytes, text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != kKeyBytes || bytes[0] != 'E' || bytes[1] != 'd') {
        return false;
    }
    std::memcpy(key.id.data(), bytes + 2, key.id.size());
    std::memcpy(key.publicKey.data(), bytes + 10, key.publicKey.size());
    return true;
}

PackageKeys parsePackageKeys(const std::string& setting, bool cut) {
    PackageKeys keys;
    size_t at = 0;
    while (at <= setting.size()) {
        size_t comma = setting.find(',', at);
        if (comma == std::string::npos) comma = setting.size();
        const std::string item = trimmed(setting.substr(at, comma - at));
        if (!item.empty()) {
            PackageKey key;
            if (parsePackageKey(item, key)) {
                keys.keys.push_back(key);
            } else {
                keys.invalid.push_back(item);
            }
        }
        at = comma + 1;
    }
    if (cut) {
        keys.fault = PackageKeysFault::Cut;
    } else if (!setting.empty() && keys.keys.empty() && keys.invalid.empty()) {
        keys.fault = PackageKeysFault::NoKey;
    }
    return keys;
}

std::string keyIdText(const PackageKeyId& id) {
    uint64_t value = 0;
    for (size_t i = id.size(); i-- > 0;) value = (value << 8) | id[i];
    char text[17];
    (void)std::snprintf(text, sizeof text, "%" PRIX64, value);
    return text;
}

std::string describePackageKeys(const PackageKeys& keys) {
    std::string text;
    for (const PackageKey& key : keys.keys) text += (text.empty() ? "" : ",") + keyIdText(key.id);
    for (size_t i = 0; i < keys.invalid.size(); ++i) text += text.empty() ? "invalid" : ",invalid";
    if (keys.fault == PackageKeysFault::NoKey) text += text.empty() ? "invalid" : ",invalid";
    if (keys.fault == PackageKeysFault::Cut) text += text.empty() ? "cut" : ",cut";
    return text;
}
