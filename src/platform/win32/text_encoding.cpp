#include "platform/text_encoding.h"

#include <windows.h>

#include <climits>

#include "platform/win32/wide_text.h"

namespace platform {

namespace {

bool isAscii(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

// The agent's texts (settings, paths, system messages) are in the ANSI code page;
// a round through UTF-16 turns them into UTF-8.
std::string toUtf8(const std::string& text) {
    if (isAscii(text)) return text;
    if (text.size() > static_cast<size_t>(INT_MAX)) return repairUtf8(text);
    const int size = static_cast<int>(text.size());
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    if (wideLength <= 0) return repairUtf8(text);
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, &wide[0], wideLength);
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return repairUtf8(text);
    std::string converted(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, &converted[0], length, nullptr, nullptr);
    return converted;
}

std::optional<std::string> fromUtf8(const std::string& text) {
    if (GetACP() == CP_UTF8) return text;
    const std::wstring wide = win32::wideFromUtf8(text);
    if (wide.empty()) return text.empty() ? std::optional<std::string>(std::string()) : std::nullopt;
    BOOL lost = FALSE;
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0, nullptr, &lost);
    if (length <= 0 || lost) return std::nullopt;
    std::string converted(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, &converted[0], length, nullptr, &lost);
    if (lost) return std::nullopt;
    return converted;
}

unsigned ansiCodePage() { return GetACP(); }

}  // namespace platform
