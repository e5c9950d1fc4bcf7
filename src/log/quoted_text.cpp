#include "log/quoted_text.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "log/secret.h"

namespace {

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// The first bytes of a text of totalSize bytes; shortHead is set when the work needed
// a byte after them.
struct Head {
    const std::string& text;
    size_t totalSize;
    bool shortHead = false;
};

// The end of the longest form of the secret that starts at `at`, or 0.
size_t formEndAt(Head& head, size_t at) {
    const std::string& text = head.text;
    size_t end = 0;
    for (const std::string& form : secretForms()) {
        if (form.size() > text.size() - at) {
            if (text.size() < head.totalSize) head.shortHead = true;
        } else if (text.compare(at, form.size(), form) == 0 && at + form.size() > end) {
            end = at + form.size();
        }
    }
    return end;
}

std::string shown(Head& head, bool mask) {
    const std::string& text = head.text;
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        std::string piece;
        size_t next = at + 1;
        size_t maskedEnd = mask ? formEndAt(head, at) : 0;
        if (maskedEnd != 0) {
            // One marker for the whole run of overlapping forms.
            // A run is cut after the limit's length, so an endless run costs no more
            // than a short one; the rest starts a run of its own.
            for (size_t i = at + 1; i < maskedEnd && i - at < kQuotedTextLimit; ++i) {
                const size_t end = formEndAt(head, i);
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
    if (at == text.size() && at < head.totalSize) head.shortHead = true;
    if (at < head.totalSize) out += "...[" + std::to_string(head.totalSize - at) + " more bytes]";
    // The pieces, the escapes and the note might still spell a form between them.
    return mask ? maskSecret(std::move(out)) : out;
}

}  // namespace

std::string quotedText(const std::string& text) {
    Head head{text, text.size()};
    return shown(head, true);
}

bool quotedTextHead(const std::string& text, size_t totalSize, std::string& quoted) {
    Head head{text, totalSize};
    std::string line = shown(head, true);
    if (head.shortHead) return false;
    quoted = std::move(line);
    return true;
}

std::string escapedText(const std::string& text) {
    Head head{text, text.size()};
    return shown(head, false);
}

std::string quotedUrl(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return quotedText(url);
    const size_t authority = scheme + 3;
    const size_t authorityEnd = url.find_first_of("/?#", authority);
    const size_t at = url.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd - 1);
    if (at == std::string::npos || at < authority) return quotedText(url);
    return quotedText(url.substr(0, authority) + "***" + url.substr(at));
}
