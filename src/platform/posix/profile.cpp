#include "platform/profile.h"

#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/profile_parser.h"

namespace platform {
namespace {

std::optional<std::string> lookUp(const std::string& section, const std::string& key, const std::string& file) {
    std::ifstream in(nativePath(file), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return findProfileValue(text.str(), section, key);
}

}  // namespace

std::string readProfileString(const std::string& section, const std::string& key, const std::string& defaultValue,
                              const std::string& file, size_t bufferSize, bool* cut) {
    std::string value = lookUp(section, key, file).value_or(profileDefault(defaultValue));
    const size_t room = bufferSize == 0 ? 0 : bufferSize - 1;
    if (cut != nullptr) *cut = value.size() > room;
    if (value.size() > room) value.resize(room);
    return value;
}

int readProfileInt(const std::string& section, const std::string& key, int defaultValue, const std::string& file) {
    std::optional<std::string> value = lookUp(section, key, file);
    if (!value) return defaultValue;
    return parseProfileInt(*value).value_or(defaultValue);
}

}  // namespace platform
