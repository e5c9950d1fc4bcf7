// The spellings of one folder that Windows opens alike, compared by identity: its
// short name, the same folder through the drive that Wine maps to the root of the
// Linux file system, and a share. And the stream syntax, which names no place.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "../platform_test.h"
#include "platform/paths.h"
#include "platform/place_identity.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string shortName(const std::string& path) {
    char buffer[MAX_PATH];
    const DWORD length = GetShortPathNameA(path.c_str(), buffer, sizeof buffer);
    return length == 0 || length >= sizeof buffer ? std::string() : std::string(buffer, length);
}

// The folder through Z:, the drive Wine maps to "/"; empty outside Wine.
std::string throughRootDrive(const std::string& path) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr) return std::string();
    char* name = unixName(fs::path(path).wstring().c_str());
    if (name == nullptr) return std::string();
    std::string result = "Z:" + std::string(name);
    HeapFree(GetProcessHeap(), 0, name);
    for (char& c : result) {
        if (c == '/') c = '\\';
    }
    // Wine names C: through the prefix's link "dosdevices\c:", the folder drive_c.
    const std::string link = "\\dosdevices\\c:\\";
    const size_t at = result.find(link);
    if (at != std::string::npos) result.replace(at, link.size(), "\\drive_c\\");
    return result;
}

platform::PlaceIdentity place(const std::string& path) {
    return platform::placeIdentity(platform::normalisedAbsolutePath(path));
}

TEST(PlaceIdentityWin32Test, OtherSpellingsOfOneFolderAreThatFolder) {
    TempDir dir;
    fs::create_directories(dir.path() / "Long Folder Name" / "etc");
    const std::string folder = platform::normalisedAbsolutePath(agentPath(dir.path() / "Long Folder Name"));
    const platform::PlaceIdentity agent = platform::placeIdentity(folder);
    ASSERT_FALSE(agent.chain.empty());

    const std::string shortForm = shortName(folder);
    const std::string rootDrive = throughRootDrive(folder);
    struct Row {
        const char* name;
        std::string path;
    };
    const Row rows[] = {
        {"short name", shortForm},
        {"short name, an entry yet to be made", shortForm + "\\logs\\x"},
        {"upper case",
         [&] {
             std::string upper = folder;
             for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
             return upper;
         }()},
        {"Wine's root drive", rootDrive},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + ": " + row.path);
        if (row.path.empty()) continue;  // not on this system
        EXPECT_NE(folder, row.path);
        EXPECT_TRUE(platform::isSamePlaceOrInside(place(row.path), agent));
    }
    const platform::PlaceIdentity etc = platform::placeIdentity(folder + "\\etc");
    EXPECT_TRUE(platform::isSamePlaceOrInside(place(shortForm + "\\ETC\\a"), etc));
    EXPECT_FALSE(platform::isSamePlaceOrInside(agent, etc));
}

TEST(PlaceIdentityWin32Test, StreamSyntaxNamesNoPlace) {
    for (const char* path : {"C:\\Program Files\\Brimlock\\etc::$INDEX_ALLOCATION", "C:\\dir:stream",
                             "C:\\a\\b:", "\\\\server\\share\\a:b"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(platform::namesFileStream(path));
        EXPECT_EQ("", platform::normalisedAbsolutePath(path));
    }
    for (const char* path : {"C:\\Program Files\\Brimlock\\etc", "c:\\x", "\\\\server\\share\\a"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(platform::namesFileStream(path));
    }
}

}  // namespace
