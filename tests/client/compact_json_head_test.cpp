#include "client/compact_json_head.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "client/json_text.h"

namespace {

// Every byte value once, so each escape class (quote, backslash, the short escapes,
// other control characters, DEL, bytes above ASCII that are not UTF-8) is written.
std::string everyByte() {
    std::string text;
    for (int byte = 0; byte < 256; ++byte) text += static_cast<char>(byte);
    return text;
}

// A text of `size` bytes made of `unit` repeated, then `tail`: with sizes around the
// writer's piece size, sequences and invalid runs fall across the places where a
// text is split.
std::string repeated(const std::string& unit, size_t size, const std::string& tail = "") {
    std::string text;
    while (text.size() < size) text += unit;
    text.resize(size);
    return text + tail;
}

Json::Value objectOf(const std::vector<std::pair<std::string, Json::Value>>& members) {
    Json::Value value(Json::objectValue);
    for (const auto& member : members) value[member.first] = member.second;
    return value;
}

TEST(CompactJsonHeadTest, HeadAndLengthAreThoseOfTheWholeCompactText) {
    Json::Value nested(Json::arrayValue);
    nested.append(Json::Value(Json::arrayValue));
    nested.append(Json::Value(Json::objectValue));
    nested.append(objectOf({{"b", 1}, {"a", Json::Value(Json::arrayValue)}}));
    nested[2]["a"].append(Json::nullValue);
    nested[2]["a"].append("x\ty");

    const struct {
        const char* name;
        Json::Value value;
    } cases[] = {
        {"scalars", objectOf({{"null", Json::nullValue},
                              {"true", true},
                              {"int", -5},
                              {"int64 min", std::numeric_limits<Json::Int64>::min()},
                              {"uint64 max", std::numeric_limits<Json::UInt64>::max()},
                              {"real", 0.1},
                              {"large real", -1.5e300},
                              {"negative zero", -0.0}})},
        {"every byte", objectOf({{"s", everyByte()}})},
        {"every byte as a name", objectOf({{everyByte(), 1}, {"", ""}})},
        {"UTF-8 of each length, a slash, a NUL",
         objectOf({{"s", std::string("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</\0z", 13)}})},
        // Names that repair to the same text are one member, the later one.
        {"names that repair alike", objectOf({{"\xE9", 1}, {"\xEA", 2}, {"\xEF\xBF\xBD", 3}, {"a", 4}})},
        {"nesting", objectOf({{"list", nested}, {"o", objectOf({{"deeper", objectOf({{"k", "v"}})}})}})},
        {"control bytes across pieces", objectOf({{"name", repeated("\x01", 40000)}, {"status", 2}})},
        {"multi-byte characters across pieces", objectOf({{"s", repeated("\xE2\x82\xAC", 40001)}})},
        {"four-byte characters across pieces", objectOf({{"s", repeated("a\xF0\x9F\x98\x80", 40003)}})},
        {"a cut sequence at a piece's end", objectOf({{"s", repeated("a", 16383,
                                                                     "\xE2\x82"
                                                                     "b")}})},
        {"continuation bytes only", objectOf({{"s", repeated("\x80", 40000)}})},
        {"invalid leads and continuations", objectOf({{"s", repeated("\xF0\x80\x80\x80\x80\xC2", 40000)}})},
        {"plain text", objectOf({{"s", repeated("abc\"\\", 50000)}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string whole = toCompactJson(withValidUtf8(c.value));
        whole.pop_back();
        for (size_t keep :
             {size_t{0}, size_t{1}, size_t{7}, size_t{4096}, whole.size() - 1, whole.size(), whole.size() + 1}) {
            SCOPED_TRACE(keep);
            std::string head = "before";
            EXPECT_EQ(compactJsonHead(c.value, keep, head), whole.size());
            EXPECT_EQ(head, "before" + whole.substr(0, keep));
        }
    }
}

}  // namespace
