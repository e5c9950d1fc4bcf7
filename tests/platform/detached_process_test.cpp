// What an update of the agent needs from the platform: a program started detached
// runs on by itself, a running executable is swapped for another (Windows renames
// it aside), a process record tells a running process, and a file lock is held
// against every other holder. The helper program is this test executable.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/detached_process.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform_test.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(DetachedProcessTest, ARunningExecutableIsSwappedAndRunsOn) {
    TempDir dir;
    const fs::path running = dir.path() / (kWindowsBackend ? "agent.exe" : "agent");
    fs::copy_file(helperProgram(), running);
    const fs::path report = dir.path() / "report";
    const fs::path release = dir.path() / "release";
    const fs::path ended = dir.path() / "ended";
    ASSERT_EQ(0, platform::startDetached(agentPath(running),
                                         {"helper", "detached", report.string(), release.string(), ended.string()}));
    // It runs (and holds its file open) once it has written its report.
    ASSERT_NE("", waitForFile(report)) << "the detached program did not start";
    const fs::path replacement = dir.path() / "agent.new";
    dir.write("agent.new", "the new version");
    EXPECT_EQ(0, platform::swapExecutable(agentPath(replacement), agentPath(running)));
    EXPECT_EQ("the new version", readFile(running));
    EXPECT_FALSE(fs::exists(replacement));
    if (kWindowsBackend) {
        EXPECT_EQ(fs::file_size(helperProgram()), fs::file_size(running.string() + ".old"));
    }
    dir.write("release", "");
    EXPECT_EQ("ran on\n", waitForFile(ended)) << "the detached program did not run on";
}

// The promise of a detached start: the program is out of reach of the end of the
// one that started it. A starter (run as an install step runs) starts it and ends;
// POSIX: the program is in another session and group than the starter, and lives
// through a kill of the starter's group; Windows: the starter runs in a job that
// ends its members when the starter ends, and the program lives on.
TEST(DetachedProcessTest, TheProgramOutlivesItsStartersGroupOrJob) {
    TempDir dir;
    const fs::path report = dir.path() / "report";
    const fs::path release = dir.path() / "release";
    const fs::path ended = dir.path() / "ended";
    platform::RunOptions options;
    platform::ProcessRecord starter;
    options.started = [&starter](const platform::ProcessRecord& record) { starter = record; };
    const platform::ProgramRun run = platform::runHidden(helperProgram(),
                                                         "helper start-detached \"" + report.string() + "\" \"" +
                                                             release.string() + "\" \"" + ended.string() + "\"",
                                                         60, options);
    ASSERT_EQ(platform::ProgramRun::Exited, run.outcome);
    ASSERT_EQ(0u, run.exitCode) << "the starter could not start the program";
    const std::string place = waitForFile(report);
    ASSERT_NE("", place) << "the detached program did not start";
    const std::string starterPlace = readFile(report.string() + ".starter");
    if (kWindowsBackend) {
        // The starter ran in its job, whose end would have taken the program along.
        // (Wine says the program is in a job too, breakaway or not: only that it
        // outlives the job is checked.)
        EXPECT_EQ("job", starterPlace);
    } else {
        std::istringstream words(place), starterWords(starterPlace);
        long session = 0, group = 0, starterSession = 0, starterGroup = 0;
        words >> session >> group;
        starterWords >> starterSession >> starterGroup;
        EXPECT_GT(session, 1);
        EXPECT_NE(starterSession, session) << place << " / starter " << starterPlace;
        EXPECT_NE(starterGroup, group) << place << " / starter " << starterPlace;
        // What is left of the starter's group goes, as a service manager ends it.
        EXPECT_FALSE(platform::endRecordedProgram(starter)) << "the starter's group still held the program";
    }
    dir.write("release", "");
    EXPECT_EQ("ran on\n", waitForFile(ended)) << "the detached program did not outlive its starter";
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

// The record of a process found by its id names that process, and no longer
// runs once it has ended (a later process with the id has another start time).
TEST(DetachedProcessTest, TheRecordOfAProcessFoundByItsId) {
    const platform::ProcessRecord self = platform::currentProcessRecord();
    const platform::ProcessRecord found = platform::processRecordOf(self.id);
    EXPECT_EQ(found.id, self.id);
    EXPECT_EQ(found.startTime, self.startTime);
    EXPECT_TRUE(platform::isProcessRunning(found));
    EXPECT_EQ(platform::processRecordOf(0).id, 0u);

    platform::ProcessRecord child;
    platform::RunOptions options;
    options.started = [&child](const platform::ProcessRecord& record) { child = record; };
    const platform::ProgramRun run = platform::runHidden(helperProgram(), "helper exit 0", 60, options);
    ASSERT_EQ(run.outcome, platform::ProgramRun::Exited);
    ASSERT_NE(child.id, 0u);
    const platform::ProcessRecord after = platform::processRecordOf(child.id);
    EXPECT_TRUE(after.id == 0 || after.startTime != child.startTime);
    EXPECT_FALSE(platform::isProcessRunning(child));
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
