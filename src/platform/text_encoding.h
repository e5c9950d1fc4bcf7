#pragma once
// Texts on their way into a JSON document, which carries UTF-8 only.

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// The text as valid UTF-8. Windows: the text is read in the ANSI code page and
// converted. POSIX: valid UTF-8 stays as it is and every byte that is not part of a
// valid sequence becomes U+FFFD.
std::string toUtf8(const std::string& text);

// The UTF-8 text in the system's ANSI code page, the encoding of the agent's own
// texts and paths: nothing when a character has no place there (no best-fit
// stand-in either) or the text is not UTF-8. Where that code page is UTF-8 (and
// on POSIX) the text unchanged.
std::optional<std::string> fromUtf8(const std::string& text);

// The number of that code page (GetACP); POSIX: 65001, UTF-8's.
unsigned ansiCodePage();

// Valid UTF-8 sequences (no overlong forms, no surrogates, nothing above U+10FFFF)
// unchanged; every other byte replaced by U+FFFD.
std::string repairUtf8(const std::string& text);

// The length of the valid UTF-8 sequence (as repairUtf8 takes it) that starts at
// text[at]: 1 for an ASCII byte, 2 to 4 for a longer one, 0 when the bytes there
// are not a valid sequence. `at` must lie inside the text.
size_t utf8SequenceLength(const std::string& text, size_t at);

}  // namespace platform
