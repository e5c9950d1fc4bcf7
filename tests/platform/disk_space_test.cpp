// The free space of a folder's file system and a write that ran out of it, on both
// backends.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/disk_space.h"
#include "platform/files.h"
#include "platform_test.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(DiskSpaceTest, FreeSpaceIsTheFileSystemsAndNothingForAMissingFolder) {
    TempDir dir;
    const std::optional<uint64_t> free = platform::freeSpaceOf(agentPath(dir.path()));
    ASSERT_TRUE(free.has_value());
    // Other work on this machine writes too: the two need not agree to the byte.
    const uint64_t available = fs::space(dir.path()).available;
    const uint64_t slack = 256ull << 20;
    EXPECT_LE(*free, available + slack);
    EXPECT_GE(*free + slack, available);
    EXPECT_FALSE(platform::freeSpaceOf(agentPath(dir.path() / "missing" / "deeper")).has_value());
}

TEST(DiskSpaceTest, OnlyAWriteRefusedForSpaceRanOutOfIt) {
    if (kWindowsBackend) GTEST_SKIP() << "no device that is always full";
    FILE* full = platform::openFile("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_NE(fwrite("x", 1, 1, full), 1u);
    EXPECT_TRUE(platform::lastWriteRanOutOfSpace());
    fclose(full);

    TempDir dir;
    dir.write("file", "x");
    FILE* readOnly = platform::openFile(agentPath(dir.path() / "file"), "rb");
    ASSERT_NE(readOnly, nullptr);
    setvbuf(readOnly, nullptr, _IONBF, 0);
    EXPECT_NE(fwrite("x", 1, 1, readOnly), 1u);
    EXPECT_FALSE(platform::lastWriteRanOutOfSpace());
    fclose(readOnly);
}
