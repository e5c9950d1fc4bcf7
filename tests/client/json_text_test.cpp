#include "client/json_text.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonTextTest, CompactTextSortsMembersEscapesAndEndsWithALineFeed) {
    Json::Value value(Json::nullValue);
    value["zeta"] = -2;
    value["Alpha"] = "C:\\mods\\x \"q\"";
    value["alpha"]["list"].append(6);
    value["alpha"]["list"].append(7);
    EXPECT_EQ(toCompactJson(value), "{\"Alpha\":\"C:\\\\mods\\\\x \\\"q\\\"\",\"alpha\":{\"list\":[6,7]},\"zeta\":-2}\n");
}

TEST(JsonTextTest, ParseAcceptsWhatTheClassicReaderAccepts) {
    struct Case {
        const char* text;
        int result;
    };
    const Case cases[] = {
        {"{\"returnCode\":0}", 0},
        {"null", 0},
        {"[1,2]", 0},
        {"// a comment\n{}", 0},
        {"", -1},
        {"<html></html>", -1},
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
