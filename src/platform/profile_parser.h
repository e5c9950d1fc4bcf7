#pragma once
// The profile-file reader of the POSIX backend, on text already in memory, so
// that it can be tested and fuzzed without files.

#include <optional>
#include <string>

namespace platform {

// The raw value of key in section of an INI text (trimmed, quotes removed), or
// nothing when the section or the key is missing.
std::optional<std::string> findProfileValue(const std::string& text, const std::string& section,
                                            const std::string& key);

// The integer reading of a profile value, as readProfileInt describes it.
// Nothing for an empty value.
std::optional<int> parseProfileInt(const std::string& value);

}  // namespace platform
