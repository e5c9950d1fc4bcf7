// Our POSIX profile reader, compiled into the Windows test program, against the
// platform's own GetPrivateProfileStringA / GetPrivateProfileIntA on the same files:
// the shared table, every byte as a blank candidate, and a seeded random sweep of
// small INI texts.
#include <windows.h>

#include <gtest/gtest.h>

#include <random>

#include "../platform_test.h"
#include "../profile_cases.h"
#include "platform/profile_parser.h"
#include "support/temp_dir.h"

namespace {

// What posix/profile.cpp makes of a text, with the agent's buffer of 1024.
std::string ourString(const std::string& text, const std::string& section, const std::string& key,
                      const std::string& defaultValue) {
    std::string value = platform::findProfileValue(text, section, key).value_or(platform::profileDefault(defaultValue));
    if (value.size() > 1023) value.resize(1023);
    return value;
}

int ourInt(const std::string& text, const std::string& section, const std::string& key, int defaultValue) {
    std::optional<std::string> value = platform::findProfileValue(text, section, key);
    if (!value) return defaultValue;
    return platform::parseProfileInt(*value).value_or(defaultValue);
}

class ProfileReference : public testing::Test {
protected:
    // Each text gets a file of its own: the platform caches a file it has read.
    std::string file(const std::string& text) {
        return agentPath(dir.write("ref" + std::to_string(count++) + ".ini", text));
    }

    std::string theirString(const std::string& text, const char* section, const char* key, const char* defaultValue) {
        char buffer[1024];
        DWORD length = GetPrivateProfileStringA(section, key, defaultValue, buffer, sizeof buffer, file(text).c_str());
        return std::string(buffer, length);
    }

    int theirInt(const std::string& text, const char* section, const char* key, int defaultValue) {
        return static_cast<int>(GetPrivateProfileIntA(section, key, defaultValue, file(text).c_str()));
    }

    TempDir dir;
    int count = 0;
};

TEST_F(ProfileReference, SharedTable) {
    for (const ProfileStringCase& c : profileStringCases()) {
        if (c.text.empty()) continue;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ourString(c.text, c.section, c.key, c.defaultValue),
                  theirString(c.text, c.section, c.key, c.defaultValue));
    }
    for (const ProfileIntCase& c : profileIntCases()) {
        SCOPED_TRACE(c.name);
        const std::string text = c.value == kMissingKey ? "[All]\n" : "[All]\nn=" + c.value + "\n";
        EXPECT_EQ(ourInt(text, "All", "n", c.defaultValue), theirInt(text, "All", "n", c.defaultValue));
    }
}

// Which bytes count as blanks around a value (line ends aside).
TEST_F(ProfileReference, EveryByteAroundAValue) {
    for (int byte = 1; byte < 256; ++byte) {
        if (byte == '\n' || byte == '\r') continue;
        SCOPED_TRACE(byte);
        const char c = static_cast<char>(byte);
        const std::string text = std::string("[All]\n") + c + "url" + c + "=" + c + "a" + c + "\n";
        EXPECT_EQ(ourString(text, "All", "url", "d"), theirString(text, "All", "url", "d"));
    }
}

// Small texts of random lines: headers, keys, values and the characters that matter
// to the reader, with mixed line ends. The seed is fixed, so a difference found here
// is found again.
TEST_F(ProfileReference, RandomTexts) {
    const char* lines[] = {"[a]",     "[A ]",           "[b]", "[]", "[a",   "a]", "[a]x]", "a=1",     " A = 'x y' ",
                           "a=\"q\"", "b=-0x1f",        "a",   "b",  ";a=3", "=v", "a==",   "a=12abc", "",
                           "  ",      "\xEF\xBB\xBF[a]"};
    const char* garnish[] = {"", "", "", " ", "\t", "\"", "'", "=", ";", "[", "]", "\x1a", "a", "0x"};
    const char* ends[] = {"\n", "\n", "\r\n", "\r"};
    std::mt19937 random(20250307);
    auto pick = [&random](size_t choices) { return std::uniform_int_distribution<size_t>(0, choices - 1)(random); };
    int differences = 0;
    for (int round = 0; round < 300 && differences < 10; ++round) {
        std::string text;
        for (size_t i = 1 + pick(8); i > 0; --i) {
            text += std::string(garnish[pick(std::size(garnish))]) + lines[pick(std::size(lines))] +
                    garnish[pick(std::size(garnish))] + ends[pick(std::size(ends))];
        }
        for (const char* section : {"a", ""}) {
            for (const char* key : {"a", "b"}) {
                SCOPED_TRACE(testing::Message()
                             << "text \"" << text << "\" section \"" << section << "\" key \"" << key << "\"");
                const std::string ours = ourString(text, section, key, "d");
                const std::string theirs = theirString(text, section, key, "d");
                EXPECT_EQ(ours, theirs);
                EXPECT_EQ(ourInt(text, section, key, 7), theirInt(text, section, key, 7));
                if (ours != theirs) ++differences;
            }
        }
    }
}

}  // namespace
