#include "log/quoted_text.h"

#include <cstdio>
#include <cstring>

#include "log/secret.h"

namespace {

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// The end of the longest form of the secret that starts at `at`, or 0.
size_t formEndAt(const std::string& text, size_t at) {
    size_t end = 0;
    for (const std::string& form : secretForms()) {
        if (form.size() <= text.size() - at && text.compare(at, form.size(), form) == 0 && at + form.size() > end) {
            end = at + form.size();
        }
    }
    return end;
}

std::string shown(const std::string& text, bool mask) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        std::string piece;
        size_t next = at + 1;
        size_t maskedEnd = mask ? formEndAt(text, at) : 0;
        if (maskedEnd != 0) {
            // One marker for the whole run of overlapping forms.
            // A run is cut after the limit's length, so an endless run costs no more
            // than a short one; the rest starts a run of its own.
            for (size_t i = at + 1; i < maskedEnd && i - at < kQuotedTextLimit; ++i) {
                const size_t end = formEndAt(text, i);
                if (end > maskedEnd) maskedEnd = end;
            }
            piece = secretMarker();
            next = maskedEnd;
        } else {
            const unsigned char byte = static_cast<unsigned char>(text[at]);
            if (isControl(byte)) {
                char escape[5];
                snprintf(escape, sizeof escape, "\\x%02X", byte);
                piece = escape;
            } else {
                piece.assign(1, static_cast<char>(byte));
            }
        }
        if (out.size() + piece.size() > kQuotedTextLimit) break;
        out += piece;
        at = next;
    }
    if (at < text.size()) out += "...[" + std::to_string(text.size() - at) + " more bytes]";
    // The pieces, the escapes and the note might still spell a form between them.
    return mask ? maskSecret(std::move(out)) : out;
}

}  // namespace

std::string quotedText(const std::string& text) { return shown(text, true); }

std::string escapedText(const std::string& text) { return shown(text, false); }

std::string quotedUrl(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return quotedText(url);
    const size_t authority = scheme + 3;
    const size_t authorityEnd = url.find_first_of("/?#", authority);
    const size_t at = url.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd - 1);
    if (at == std::string::npos || at < authority) return quotedText(url);
    return quotedText(url.substr(0, authority) + "***" + url.substr(at));
}
