// What an update of the agent needs from the platform: a program started detached
// runs on by itself, a running executable is swapped for another (Windows renames
// it aside), a process record tells a running process, and a file lock is held
// against every other holder. The helper program is this test executable.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/detached_process.h"
#include "platform/file_lock.h"
#include "platform_test.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

bool appears(const fs::path& path, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(DetachedProcessTest, ARunningExecutableIsSwappedAndRunsOn) {
    TempDir dir;
    const fs::path running = dir.path() / (kWindowsBackend ? "agent.exe" : "agent");
    fs::copy_file(helperProgram(), running);
    const fs::path marker = dir.path() / "ended";
    ASSERT_EQ(0, platform::startDetached(agentPath(running), {"helper", "sleep", "1500", marker.string()}));
    // The program has started (and holds its file open) before the swap.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const fs::path replacement = dir.path() / "agent.new";
    dir.write("agent.new", "the new version");
    EXPECT_EQ(0, platform::swapExecutable(agentPath(replacement), agentPath(running)));
    EXPECT_EQ("the new version", readFile(running));
    EXPECT_FALSE(fs::exists(replacement));
    if (kWindowsBackend) {
        EXPECT_EQ(fs::file_size(helperProgram()), fs::file_size(running.string() + ".old"));
    }
    EXPECT_TRUE(appears(marker, std::chrono::seconds(30))) << "the detached program did not run on";
}

TEST(DetachedProcessTest, AStartThatFailsSaysSo) {
    TempDir dir;
    EXPECT_NE(0, platform::startDetached(agentPath(dir.path() / "missing.exe"), {}));
}

TEST(DetachedProcessTest, ARecordTellsTheRunningProcess) {
    const platform::ProcessRecord self = platform::currentProcessRecord();
    EXPECT_NE(0u, self.id);
    EXPECT_NE(0u, self.startTime);
    EXPECT_TRUE(platform::isProcessRunning(self));
    platform::ProcessRecord later = self;
    later.startTime += 1;
    EXPECT_FALSE(platform::isProcessRunning(later));
    platform::ProcessRecord otherBoot = self;
    otherBoot.boot = "another-boot";
    EXPECT_FALSE(platform::isProcessRunning(otherBoot));
    EXPECT_FALSE(platform::isProcessRunning(platform::ProcessRecord()));
}

TEST(DetachedProcessTest, AFileLockHasOneHolder) {
    TempDir dir;
    const std::string path = agentPath(dir.path() / "watcher.lock");
    {
        const platform::FileLock first(path, false);
        ASSERT_TRUE(first.held());
        const platform::FileLock second(path, false);
        EXPECT_FALSE(second.held());
        EXPECT_TRUE(second.heldByOther());
    }
    const platform::FileLock again(path, true);
    EXPECT_TRUE(again.held());
    EXPECT_FALSE(again.heldByOther());
}

}  // namespace
