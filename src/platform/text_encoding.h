#pragma once
// Texts on their way into a JSON document, which carries UTF-8 only.

#include <string>

namespace platform {

// The text as valid UTF-8. Windows: the text is read in the ANSI code page and
// converted. POSIX: valid UTF-8 stays as it is and every byte that is not part of a
// valid sequence becomes U+FFFD.
std::string toUtf8(const std::string& text);

// Valid UTF-8 sequences (no overlong forms, no surrogates, nothing above U+10FFFF)
// unchanged; every other byte replaced by U+FFFD.
std::string repairUtf8(const std::string& text);

}  // namespace platform
