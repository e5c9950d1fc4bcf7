#pragma once
// How a text from outside the agent (a server's answer or a part of it, a
// server-given name, path or address, a setting) is shown inside a log or console
// line: on that one line, of bounded length, and without the secret.

#include <cstddef>
#include <string>

// The most a quoted text adds to a line, the note about what was left out aside.
inline constexpr size_t kQuotedTextLimit = 4096;

// The text with the secret masked (maskSecret), every control character (below
// 0x20, and 0x7F) and every byte that is not part of a valid UTF-8 sequence shown
// as \xNN, the C1 controls (U+0080 to U+009F) and the direction controls (U+202A to
// U+202E, U+2066 to U+2069) as \uNNNN, and cut where the next piece would pass
// kQuotedTextLimit bytes; a cut text ends with "...[N more bytes]", N counting the
// original bytes left out. Any other valid UTF-8 stays as it is, and a cut never
// splits a character, so the result is valid UTF-8. The work is bounded by the
// limit, not by the text.
std::string quotedText(const std::string& text);

// quotedText of a text of which only the first bytes are at hand: text holds them,
// totalSize is the whole text's length. False, with quoted unchanged, when the line
// depends on bytes after them. A head of the limit and the secret's longest form is
// enough unless the text holds the secret, whose masked runs read further ahead.
bool quotedTextHead(const std::string& text, size_t totalSize, std::string& quoted);

// The same for a text whose outside parts were masked when it was composed
// (StatusMessage): control characters escaped and the length bounded, nothing masked,
// so the agent's own words stay as they are.
std::string escapedText(const std::string& text);

// A URL as a line may show it, then quoted as by quotedText: a user-info part
// ("user:password@", after "scheme://" or, in the host:port form that libcurl also
// takes, at the start) becomes "***@", and the value of each item of the query
// ("?name=value&...") becomes "***", its name kept; an item without a name is
// masked whole. A presigned address carries its credential in the query.
std::string quotedUrl(const std::string& url);

// The same masking without the quoting, for a URL that is shown inside a document
// that is quoted as a whole (an answer's entry).
std::string maskedUrl(const std::string& url);
