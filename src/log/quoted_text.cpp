#include "log/quoted_text.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "log/secret.h"
#include "platform/text_encoding.h"

namespace {

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Characters that a terminal or a text view acts on instead of showing: the C1
// controls (U+009B is a terminal's command introducer, as ESC [ is) and the
// direction embeddings, overrides and isolates, which reorder what follows them.
bool isHiddenControl(unsigned long codePoint) {
    return (codePoint >= 0x80 && codePoint <= 0x9F) || (codePoint >= 0x202A && codePoint <= 0x202E) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069);
}

// The code point of the valid multi-byte sequence of `length` bytes at text[at].
unsigned long codePointAt(const std::string& text, size_t at, size_t length) {
    unsigned long codePoint = static_cast<unsigned char>(text[at]) & (0x7F >> length);
    for (size_t i = 1; i < length; ++i)
        codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return codePoint;
}

// The first bytes of a text of totalSize bytes; shortHead is set when the work needed
// a byte after them.
struct Head {
    const std::string& text;
    size_t totalSize;
    bool shortHead = false;
};

// The bytes that a line shows or escapes as one: a valid UTF-8 sequence, or a single
// byte (ASCII, or one that is not part of a valid sequence).
size_t unitLength(Head& head, size_t at) {
    const size_t length = platform::utf8SequenceLength(head.text, at);
    if (length != 0) return length;
    // A sequence that the head cuts off may be valid in the whole text.
    if (head.text.size() < head.totalSize && head.text.size() - at < 4) head.shortHead = true;
    return 1;
}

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

// The end of the masked run that begins with the unit at `at`, or 0 when no form of
// the secret starts inside that unit. The run joins overlapping forms and covers
// whole units, so that no part of a character is left beside the marker. It looks
// for more forms up to the limit's length, so an endless run costs no more than a
// short one; the rest starts a run of its own.
size_t maskedRunEnd(Head& head, size_t at) {
    size_t covered = at + unitLength(head, at);
    size_t end = 0;
    for (size_t i = at; i < covered; ++i) end = std::max(end, formEndAt(head, i));
    if (end == 0) return 0;
    size_t next = covered;  // the next start to look at
    for (;;) {
        while (covered < end) covered += unitLength(head, covered);
        for (; next < covered && next - at < kQuotedTextLimit; ++next) end = std::max(end, formEndAt(head, next));
        if (end <= covered) return covered;
    }
}

// How the unit of `length` bytes at `at` shows on a line.
std::string unitShown(const std::string& text, size_t at, size_t length) {
    char escape[24];
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if (length == 1) {
        if (!isControl(byte) && byte < 0x80) return std::string(1, static_cast<char>(byte));
        (void)snprintf(escape, sizeof escape, "\\x%02X", byte);
        return escape;
    }
    const unsigned long codePoint = codePointAt(text, at, length);
    if (!isHiddenControl(codePoint)) return text.substr(at, length);
    (void)snprintf(escape, sizeof escape, "\\u%04lX", codePoint);
    return escape;
}

std::string shown(Head& head, bool mask) {
    const std::string& text = head.text;
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        std::string piece;
        size_t next = mask ? maskedRunEnd(head, at) : 0;
        if (next != 0) {
            // One marker for the whole run of overlapping forms.
            piece = secretMarker();
        } else {
            const size_t length = unitLength(head, at);
            piece = unitShown(text, at, length);
            next = at + length;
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

// A URL's scheme: a letter, then letters, digits, "+", "-" or ".".
bool isSchemeName(const std::string& url, size_t length) {
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (length == 0 || !isLetter(url[0])) return false;
    for (size_t i = 1; i < length; ++i) {
        const char c = url[i];
        if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// A query with the value of each "&"-separated item masked and its name kept; an
// item without "=" may be a bare token and is masked whole.
std::string maskedQuery(const std::string& query) {
    std::string masked;
    size_t at = 0;
    for (;;) {
        const size_t end = std::min(query.find('&', at), query.size());
        const size_t equals = query.find('=', at);
        if (equals < end) {
            masked.append(query, at, equals + 1 - at);
            if (equals + 1 < end) masked += "***";
        } else if (end > at) {
            masked += "***";
        }
        if (end == query.size()) return masked;
        masked += '&';
        at = end + 1;
    }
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

std::string maskedUrl(const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t authority = scheme != std::string::npos && isSchemeName(url, scheme) ? scheme + 3 : 0;
    // The user-info ends at the last "@" before the path. libcurl ends it at a "?"
    // or "#" as well, but then one of those in a password written without its
    // percent-encoding would leave the rest of the password in view. Without a
    // scheme (host:port, or a mistyped one) no "/" is taken to begin a path.
    const size_t path = authority == 0 ? url.size() : std::min(url.find('/', authority), url.size());
    size_t host = authority;
    for (size_t i = authority; i < path; ++i) {
        if (url[i] == '@') host = i + 1;
    }
    std::string masked = url.substr(0, authority);
    if (host != authority) masked += "***@";
    const size_t fragment = std::min(url.find('#', host), url.size());
    const size_t query = std::min(url.find('?', host), fragment);
    masked += url.substr(host, query - host);
    if (query < fragment) masked += "?" + maskedQuery(url.substr(query + 1, fragment - query - 1));
    masked += url.substr(fragment);
    return masked;
}

std::string quotedUrl(const std::string& url) { return quotedText(maskedUrl(url)); }
