#include "client/json_text.h"

#include <gtest/gtest.h>

#include <string>

#include "client/json_bounds.h"

namespace {

TEST(JsonTextTest, CompactTextSortsMembersEscapesAndEndsWithALineFeed) {
    Json::Value value(Json::nullValue);
    value["zeta"] = -2;
    value["Alpha"] = "C:\\mods\\x \"q\"";
    value["alpha"]["list"].append(6);
    value["alpha"]["list"].append(7);
    EXPECT_EQ(toCompactJson(value),
              "{\"Alpha\":\"C:\\\\mods\\\\x \\\"q\\\"\",\"alpha\":{\"list\":[6,7]},\"zeta\":-2}\n");
}

TEST(JsonTextTest, ParseAcceptsWhatTheClassicReaderAccepts) {
    struct Case {
        const char* text;
        int result;
    };
    const Case cases[] = {
        {"{\"returnCode\":0}", 0}, {"null", 0}, {"[1,2]", 0}, {"// a comment\n{}", 0}, {"", -1}, {"<html></html>", -1},
        {"{\"returnCode\":", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Json::Value value;
        EXPECT_EQ(parseJson(c.text, value), c.result);
    }
    Json::Value value;
    ASSERT_EQ(parseJson("{\"returnCode\":3,\"returnMsg\":\"x\"}", value), 0);
    EXPECT_EQ(value["returnCode"].asInt(), 3);
    EXPECT_EQ(value["returnMsg"].asString(), "x");
}

}  // namespace

namespace {

// Every value of the tree: the root, and each element and member below it.
size_t valuesIn(const Json::Value& value) {
    size_t count = 1;
    if (value.isArray() || value.isObject()) {
        for (const Json::Value& child : value) count += valuesIn(child);
    }
    return count;
}

TEST(JsonBoundsTest, CountIsAnUpperBoundOfWhatTheReaderBuilds) {
    struct Case {
        const char* name;
        std::string text;
        size_t count;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"scalar", "0", 1},
        {"array", "[0,0,0]", 4},
        {"nested", R"({"a":[1,{"b":null}],"c":{}})", 7},
        {"commas and brackets in strings", R"(["a,b[{", "\",[", 0])", 4},
        {"escaped backslash before the quote", R"(["a\\",0,0])", 4},
        {"block comment", "[0 /* ,,,[ \" */ ,0]", 3},
        {"line comment to a line feed", "[0 // ,,\" \n,0]", 3},
        {"line comment to a carriage return", "[0 // ,,\" \r,0]", 3},
        {"unclosed comment", "[0,0/* ,,,", 3},
        {"unclosed string", "[0,\"a,,,", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(countJsonValues(c.text.data(), c.text.size(), 100), c.count);
        Json::Value parsed;
        if (parseJson(c.text.data(), c.text.data() + c.text.size(), parsed) == 0) {
            EXPECT_GE(c.count, valuesIn(parsed));
        }
    }
    const std::string many = "[0,0,0,0,0]";
    EXPECT_EQ(countJsonValues(many.data(), many.size(), 3), 4u) << "counting stops past the limit";
    EXPECT_EQ(countJsonValues(many.data(), many.size(), 6), 6u);
}

}  // namespace
