// Texts on their way into JSON: valid UTF-8 out of whatever the agent holds.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/text_encoding.h"
#include "platform_test.h"

namespace {

TEST(TextEncodingTest, RepairKeepsValidUtf8AndReplacesEveryOtherByte) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        std::string text;
        std::string repaired;
    } cases[] = {
        {"ASCII", "install succ.", "install succ."},
        {"two to four bytes", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        // The byte of another code page alone; what follows it is kept.
        {"a stray lead byte", "Caf\xE9 ab", "Caf" + fffd + " ab"},
        {"a cut sequence at the end", "x\xE2\x82", "x" + fffd + fffd},
        {"a lone continuation byte", "\x80y", fffd + "y"},
        {"an overlong form", "\xC0\xAF", fffd + fffd},
        {"a surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"NUL and control bytes", std::string("a\0\x1B", 3), std::string("a\0\x1B", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::repairUtf8(c.text), c.repaired);
    }
}

TEST(TextEncodingTest, TheAgentsTextsBecomeUtf8) {
    EXPECT_EQ(platform::toUtf8("C:\\m\\x.bat, ret = 1."), "C:\\m\\x.bat, ret = 1.");
    if (kWindowsBackend) {
        // The ANSI code page of the test prefix is Windows-1252.
        EXPECT_EQ(platform::toUtf8("Caf\xE9 ab"), "Caf\xC3\xA9 ab");
    } else {
        EXPECT_EQ(platform::toUtf8("Caf\xC3\xA9 ab"), "Caf\xC3\xA9 ab");
        EXPECT_EQ(platform::toUtf8("Caf\xE9 ab"), "Caf\xEF\xBF\xBD ab");
    }
}

// Into the code page that the agent's paths and settings use: every character
// there or nothing, never a best-fit stand-in.
TEST(TextEncodingTest, Utf8IntoTheCodePageOrNothing) {
    EXPECT_EQ(platform::fromUtf8(""), std::optional<std::string>(""));
    EXPECT_EQ(platform::fromUtf8("C:\\Brimlock\\etc"), std::optional<std::string>("C:\\Brimlock\\etc"));
    if (kWindowsBackend) {
        // Windows-1252, as in the test prefix.
        EXPECT_EQ(platform::ansiCodePage(), 1252u);
        EXPECT_EQ(platform::fromUtf8("Caf\xC3\xA9"), std::optional<std::string>("Caf\xE9"));
        EXPECT_EQ(platform::fromUtf8("\xCE\xA9 ohm"), std::nullopt) << "Greek capital omega";
        EXPECT_EQ(platform::fromUtf8("\xC4\x80"), std::nullopt) << "A with macron, best fit A";
        EXPECT_EQ(platform::fromUtf8("Caf\xE9"), std::nullopt) << "not UTF-8";
    } else {
        EXPECT_EQ(platform::ansiCodePage(), 65001u);
        EXPECT_EQ(platform::fromUtf8("\xCE\xA9 ohm"), std::optional<std::string>("\xCE\xA9 ohm"));
    }
}

}  // namespace
