#include "log/secret.h"

namespace {
std::string secretText;
}

void setSecret(const std::string& secret) { secretText = secret; }

std::string withoutSecret(std::string text) {
    if (secretText.empty()) return text;
    for (size_t at = text.find(secretText); at != std::string::npos; at = text.find(secretText, at)) {
        text.erase(at, secretText.size());
    }
    return text;
}
