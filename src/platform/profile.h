#pragma once
// Profile-file (INI) reads, as GetPrivateProfileStringA and GetPrivateProfileIntA
// give them: section and key names compared without regard to case, blanks around
// names and values trimmed, ';' comment lines, a value in matching quotes unquoted.

#include <cstddef>
#include <string>

namespace platform {

// The value of key in section of file, or defaultValue when the file, the section
// or the key is missing. The result holds at most bufferSize - 1 characters; when
// `cut` is given, it is set to whether the value was longer and so cut.
std::string readProfileString(const std::string& section, const std::string& key, const std::string& defaultValue,
                              const std::string& file, size_t bufferSize = 1024, bool* cut = nullptr);

// The value as an integer: leading blanks and a sign, then decimal digits, or a
// 0x / 0o / 0b prefix for hexadecimal, octal or binary; reading stops at the first
// other character ("12abc" gives 12). A missing key or an empty value gives
// defaultValue.
int readProfileInt(const std::string& section, const std::string& key, int defaultValue, const std::string& file);

}  // namespace platform
