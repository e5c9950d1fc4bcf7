// A text from outside the agent as a line shows it: whatever the secret and the
// text, the result holds no form of the secret, is valid UTF-8 without a C0, C1 or
// direction control, stays within its bound, and the UTF-8 repair yields valid
// UTF-8 that it keeps as it is.
// The first byte gives the secret's length (up to 15), the next bytes the secret,
// the rest is the text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "log/quoted_text.h"
#include "log/secret.h"
#include "platform/text_encoding.h"

namespace {

// A control character (C0, DEL, C1, or a direction control), or a byte that is not
// part of valid UTF-8: what a terminal or a viewer may act on instead of showing.
bool holdsControlCharacter(const std::string& text) {
    if (platform::repairUtf8(text) != text) return true;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const unsigned char third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
        if (byte < 0x20 || byte == 0x7F) return true;
        if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) return true;                    // U+0080..U+009F
        if (byte == 0xE2 && next == 0x80 && third >= 0xAA && third <= 0xAE) return true;  // U+202A..U+202E
        if (byte == 0xE2 && next == 0x81 && third >= 0xA6 && third <= 0xA9) return true;  // U+2066..U+2069
    }
    return false;
}

bool holdsAForm(const std::string& text) {
    for (const std::string& form : secretForms()) {
        if (text.find(form) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t secretLength = data[0] % 16 < size - 1 ? data[0] % 16 : size - 1;
    const std::string secret(reinterpret_cast<const char*>(data + 1), secretLength);
    const std::string text(reinterpret_cast<const char*>(data + 1 + secretLength), size - 1 - secretLength);
    setSecret(secret);

    const std::string quoted = quotedText(text);
    fuzz::check(!holdsAForm(quoted), "a quoted text holds no form of the secret");
    fuzz::check(!holdsControlCharacter(quoted), "a quoted text holds no control character");
    // The cut leaves at most the limit and the note; masking the note or a joint
    // between pieces can only turn a few bytes into markers.
    fuzz::check(quoted.size() <= 3 * (kQuotedTextLimit + 32), "a quoted text stays within its bound");
    fuzz::check(!holdsAForm(maskSecret(text)), "a masked text holds no form of the secret");
    fuzz::check(!holdsControlCharacter(escapedText(text)), "an escaped text holds no control character");
    const std::string url = quotedUrl(text);
    fuzz::check(!holdsAForm(url), "a quoted URL holds no form of the secret");
    fuzz::check(!holdsControlCharacter(url), "a quoted URL holds no control character");

    const std::string repaired = platform::repairUtf8(text);
    fuzz::check(platform::repairUtf8(repaired) == repaired, "repaired UTF-8 is valid and kept");
    setSecret("");
    return 0;
}
