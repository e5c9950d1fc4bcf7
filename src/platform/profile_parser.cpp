#include "platform/profile_parser.h"

#include <cstdint>

namespace platform {
namespace {

// The platform's reader also counts Ctrl-Z (0x1a), the old end-of-file mark, as a blank.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == '\x1a';
}

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

std::string trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string unquote(const std::string& value) {
    if (value.size() >= 2) {
        char first = value.front();
        if ((first == '"' || first == '\'') && value.back() == first) {
            return value.substr(1, value.size() - 2);
        }
    }
    return value;
}

// Characters of a value that the integer reading looks at.
constexpr size_t kIntegerTextLimit = 29;

}  // namespace

std::optional<std::string> findProfileValue(const std::string& text, const std::string& section,
                                            const std::string& key) {
    const std::string wantedSection = trim(section);
    const std::string wantedKey = trim(key);
    // A UTF-8 byte-order mark, as editors write it, is not part of the first line.
    size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    bool inSection = wantedSection.empty();
    while (pos < text.size()) {
        size_t end = pos;
        while (end < text.size() && !isLineEnd(text[end])) ++end;
        std::string line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty()) continue;
        size_t close = line.rfind(']');
        if (line[0] == '[' && close != std::string::npos) {
            // Only the first section of the wanted name is searched.
            if (inSection) return std::nullopt;
            inSection = sameIgnoringCase(trim(line.substr(1, close - 1)), wantedSection);
            continue;
        }
        if (!inSection) continue;
        size_t equals = line.find('=');
        std::string name = trim(equals == std::string::npos ? line : line.substr(0, equals));
        if (!sameIgnoringCase(name, wantedKey)) continue;
        // The first line of the key decides, also when it has no value at all.
        if (equals == std::string::npos) return std::nullopt;
        return unquote(trim(line.substr(equals + 1)));
    }
    return std::nullopt;
}

std::optional<int> parseProfileInt(const std::string& fullValue) {
    if (fullValue.empty()) return std::nullopt;
    const std::string value = fullValue.substr(0, kIntegerTextLimit);
    size_t i = 0;
    while (i < value.size() && static_cast<unsigned char>(value[i]) <= ' ') ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    // The prefixes are lower case only, as the platform reads them ("0X10" is 0).
    unsigned base = 10;
    if (i + 1 < value.size() && value[i] == '0') {
        char p = value[i + 1];
        if (p == 'x') base = 16;
        if (p == 'o') base = 8;
        if (p == 'b') base = 2;
        if (base != 10) i += 2;
    }
    uint32_t result = 0;
    for (; i < value.size(); ++i) {
        char c = value[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'z') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'Z') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            break;
        }
        if (digit >= base) break;
        result = result * base + digit;  // wraps modulo 2^32, as the platform's reader does
    }
    if (negative) result = 0u - result;
    return static_cast<int>(result);
}

std::string profileDefault(const std::string& defaultValue) {
    size_t end = defaultValue.size();
    while (end > 0 && defaultValue[end - 1] == ' ') --end;
    return defaultValue.substr(0, end);
}

}  // namespace platform
