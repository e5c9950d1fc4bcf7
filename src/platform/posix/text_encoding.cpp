#include "platform/text_encoding.h"

namespace platform {

// POSIX texts are meant to be UTF-8 already; only what is not gets replaced.
std::string toUtf8(const std::string& text) { return repairUtf8(text); }

std::optional<std::string> fromUtf8(const std::string& text) { return text; }

unsigned ansiCodePage() { return 65001; }

}  // namespace platform
