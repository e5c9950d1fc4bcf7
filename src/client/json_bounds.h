#pragma once
// A bound on the work one answer can cause, checked on the text before the JSON
// library builds a single value: every element and member becomes a node of about
// a hundred bytes, so a 16 MiB "[0,0,0,...]" would otherwise take some 800 MiB.

#include <cstddef>

// The most values (elements, members and the root) an answer may hold. A real
// CheckModules entry holds 8; this leaves room for 20,000 entries with a dozen
// members more than the agent reads, and keeps the parsed tree below 30 MiB.
inline constexpr size_t kMaxAnswerValues = 250000;

// An upper bound on the values the JSON library's reader makes of text[0, length):
// one more than the commas and opening brackets outside strings and comments,
// counted as that reader tells strings and comments apart. Stops counting once the
// count passes limit, so the result is then limit + 1.
size_t countJsonValues(const char* text, size_t length, size_t limit);
