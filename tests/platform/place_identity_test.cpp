// Places compared by what the system opens rather than by their texts: a folder,
// what lies inside it, and what is yet to be made inside it, on both backends.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/paths.h"
#include "platform/place_identity.h"
#include "platform_test.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class PlaceIdentityTest : public testing::Test {
protected:
    PlaceIdentityTest() {
        fs::create_directories(dir.path() / "a" / "b");
        dir.write("a/file", "x");
        fs::create_hard_link(dir.path() / "a" / "file", dir.path() / "hard");
    }
    platform::PlaceIdentity place(const std::string& relative) const {
        return platform::placeIdentity(platform::normalisedAbsolutePath(agentPath(dir.path() / relative)));
    }
    TempDir dir;
};

TEST_F(PlaceIdentityTest, SameOrInsideByIdentity) {
    struct Row {
        const char* place;
        const char* folder;
        bool inside;
    };
    const Row rows[] = {
        {"a", "a", true},
        {"a\\b", "a", true},
        {"a\\new\\deeper", "a", true},  // yet to be made inside an existing folder
        {"a", "a\\b", false},
        {"ab", "a", false},
        {"c\\x", "c", true},  // both yet to be made
        {"c", "c\\x", false},
        {"cx", "c", false},
        {"a", "c", false},
        {"hard", "a\\file", true},  // a second name of one file
        {"a\\file", "hard", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.place) + " in " + row.folder);
        EXPECT_EQ(row.inside, platform::isSamePlaceOrInside(place(row.place), place(row.folder)));
    }
    auto identity = [this](const char* relative) { return platform::fileIdentity(agentPath(dir.path() / relative)); };
    EXPECT_FALSE(identity("c").has_value());
    EXPECT_EQ(identity("a"), identity("a\\b\\.."));
    EXPECT_NE(identity("a"), identity("a\\b"));
}

// Two texts of one path, as the system compares names: Windows ignores case.
TEST(PathTextTest, SamePathTextAsTheSystemComparesNames) {
    EXPECT_TRUE(platform::samePathText("\"C:\\Brimlock\\pvBrimlock.exe\"", "\"C:\\Brimlock\\pvBrimlock.exe\""));
    EXPECT_EQ(platform::samePathText("\"C:\\Brimlock\\pvBrimlock.exe\"", "\"c:\\brimlock\\PVBRIMLOCK.EXE\""),
              kWindowsBackend);
    EXPECT_FALSE(platform::samePathText("\"C:\\Brimlock\\pvBrimlock.exe\"", "\"C:\\Other\\pvBrimlock.exe\""));
    EXPECT_FALSE(platform::samePathText("C:\\Brimlock\\pvBrimlock.exe", "\"C:\\Brimlock\\pvBrimlock.exe\""));
}

}  // namespace
