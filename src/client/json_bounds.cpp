#include "client/json_bounds.h"

size_t countJsonValues(const char* text, size_t length, size_t limit) {
    size_t count = 1;
    const char* at = text;
    const char* const end = text + length;
    while (at != end) {
        const char c = *at++;
        if (c == '"') {
            // As the reader does: a backslash takes the next character with it.
            while (at != end) {
                const char s = *at++;
                if (s == '\\') {
                    if (at != end) ++at;
                } else if (s == '"') {
                    break;
                }
            }
        } else if (c == '/' && at != end && *at == '*') {
            ++at;
            while (at != end && !(at[0] == '*' && at + 1 != end && at[1] == '/')) ++at;
            if (at != end) at += 2;
        } else if (c == '/' && at != end && *at == '/') {
            // A line comment ends at a line feed or a carriage return.
            while (at != end && *at != '\n' && *at != '\r') ++at;
        } else if (c == ',' || c == '[' || c == '{') {
            if (++count > limit) return limit + 1;
        }
    }
    return count;
}
