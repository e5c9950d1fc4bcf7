#pragma once
// UTF-8 and UTF-16 texts, for the Win32 calls whose wide form keeps every
// character (the ANSI form turns one outside the system's code page into '?').
// Only the Win32 backend includes this header.

#include <string>

namespace platform::win32 {

// The UTF-8 text as UTF-16; empty for an empty text or one that is not UTF-8.
std::wstring wideFromUtf8(const std::string& text);

// The UTF-16 text as UTF-8; empty for an empty text or one that cannot be converted.
std::string utf8FromWide(const std::wstring& text);

}  // namespace platform::win32
