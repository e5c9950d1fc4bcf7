#include "platform/profile.h"

#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/profile_parser.h"

namespace platform {
namespace {

std::optional<std::string> lookUp(const std::string& section, const std::string& key,
                                  const std::string& file) {
    std::ifstream in(nativePath(file), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return findProfileValue(text.str(), section, key);
}

}  // namespace

std::string readProfileString(const std::string& section, const std::string& key,
                              const std::string& defaultValue, const std::string& file,
                              size_t bufferSize) {
    std::string value = lookUp(section, key, file).value_or(profileDefault(defaultValue));
    if (bufferSize == 0) return std::string();
    if (value.size() > bufferSize - 1) value.resize(bufferSize - 1);
    return value;
}

int readProfileInt(const std::string& section, const std::string& key, int defaultValue,
                   const std::string& file) {
    std::optional<std::string> value = lookUp(section, key, file);
    if (!value) return defaultValue;
    return parseProfileInt(*value).value_or(defaultValue);
}

}  // namespace platform
