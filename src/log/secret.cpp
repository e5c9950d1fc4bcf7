#include "log/secret.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <utility>

#include "platform/text_encoding.h"

namespace {

std::vector<std::string> forms;
std::string marker = "***";

// A JSON string's content for text: quote, backslash and control characters
// escaped; above ASCII either \u escapes (UTF-16, lower-case hex, as the agent's
// own writer sends it) or the bytes as they are.
std::string jsonEscaped(const std::string& text, bool escapeNonAscii) {
    std::string escaped;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        char hex[32];
        switch (byte) {
            case '"':
                escaped += "\\\"";
                continue;
            case '\\':
                escaped += "\\\\";
                continue;
            case '\b':
                escaped += "\\b";
                continue;
            case '\f':
                escaped += "\\f";
                continue;
            case '\n':
                escaped += "\\n";
                continue;
            case '\r':
                escaped += "\\r";
                continue;
            case '\t':
                escaped += "\\t";
                continue;
            default:
                break;
        }
        if (byte < 0x20) {
            (void)snprintf(hex, sizeof hex, "\\u%04x", byte);
            escaped += hex;
        } else if (byte < 0x80 || !escapeNonAscii) {
            escaped += static_cast<char>(byte);
        } else {
            // text is valid UTF-8 here: decode one sequence.
            size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            unsigned long codePoint = byte & (0x3F >> (length - 1));
            for (size_t k = 1; k < length && i + k < text.size(); ++k) {
                codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            }
            i += length - 1;
            if (codePoint >= 0x10000) {
                codePoint -= 0x10000;
                (void)snprintf(hex, sizeof hex, "\\u%04lx\\u%04lx", 0xD800 + (codePoint >> 10),
                               0xDC00 + (codePoint & 0x3FF));
            } else {
                (void)snprintf(hex, sizeof hex, "\\u%04lx", codePoint);
            }
            escaped += hex;
        }
    }
    return escaped;
}

std::string withEscapedSlashes(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

void addForm(const std::string& form) {
    if (form.empty()) return;
    for (const std::string& known : forms) {
        if (known == form) return;
    }
    forms.push_back(form);
}

// The first of these that holds no form of a secret: a marker that showed a form
// again would be masked for ever. No two share a character, so each secret can rule
// out one at most.
void chooseMarker() {
    for (const char* candidate : {"***", "[masked]", "###", "~~~"}) {
        bool holdsForm = false;
        for (const std::string& form : forms)
            holdsForm = holdsForm || std::string(candidate).find(form) != std::string::npos;
        if (holdsForm) continue;
        marker = candidate;
        return;
    }
}

}  // namespace

void addSecret(const std::string& secret) {
    addForm(secret);
    const std::string utf8 = platform::toUtf8(secret);
    addForm(utf8);
    for (bool escapeNonAscii : {true, false}) {
        const std::string escaped = jsonEscaped(utf8, escapeNonAscii);
        addForm(escaped);
        addForm(withEscapedSlashes(escaped));
    }
    chooseMarker();
}

void setSecret(const std::string& secret) {
    forms.clear();
    addSecret(secret);
}

const std::vector<std::string>& secretForms() { return forms; }

const std::string& secretMarker() { return marker; }

std::string maskSecret(std::string text) {
    if (forms.empty()) return text;
    // Each round masks whole runs, so a cut can never join two halves into the
    // secret; a new occurrence can only be formed with the marker's own characters,
    // and every round turns at least one other byte into the marker, so the rounds end.
    for (;;) {
        std::vector<bool> covered(text.size(), false);
        bool found = false;
        for (const std::string& form : forms) {
            for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 1)) {
                found = true;
                for (size_t i = at; i < at + form.size(); ++i) covered[i] = true;
            }
        }
        if (!found) return text;
        // A run covers whole characters: a form that begins or ends inside a UTF-8
        // sequence would leave the rest of the sequence as bytes that are not UTF-8.
        for (size_t i = 0; i < text.size();) {
            const size_t length = std::max<size_t>(1, platform::utf8SequenceLength(text, i));
            bool touched = false;
            for (size_t k = i; k < i + length; ++k) touched = touched || covered[k];
            if (touched)
                std::fill(covered.begin() + static_cast<std::ptrdiff_t>(i),
                          covered.begin() + static_cast<std::ptrdiff_t>(i + length), true);
            i += length;
        }
        std::string masked;
        for (size_t i = 0; i < text.size();) {
            if (!covered[i]) {
                masked += text[i++];
                continue;
            }
            masked += marker;
            while (i < text.size() && covered[i]) ++i;
        }
        text = std::move(masked);
    }
}
