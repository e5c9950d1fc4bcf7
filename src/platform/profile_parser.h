#pragma once
// The profile-file reader of the POSIX backend, on text already in memory, so
// that it can be tested and fuzzed without files. It follows the platform's own
// reader (GetPrivateProfileStringA / GetPrivateProfileIntA) case by case.

#include <optional>
#include <string>

namespace platform {

// The raw value of key in section of an INI text (trimmed, quotes removed), or
// nothing when the section or the key is missing, or when the key's line has no
// '='. Only the first section of a name is searched and the first line of a key
// counts; lines before the first header form the section with the empty name.
// A ';' line is no special case: it names a key that no caller asks for.
std::optional<std::string> findProfileValue(const std::string& text, const std::string& section,
                                            const std::string& key);

// The integer reading of a profile value, as readProfileInt describes it, from
// the value's first 29 characters (the platform reads it through a 30-character
// buffer). Nothing for an empty value.
std::optional<int> parseProfileInt(const std::string& value);

// The default text as the platform hands it back: trailing blanks removed.
std::string profileDefault(const std::string& defaultValue);

}  // namespace platform
