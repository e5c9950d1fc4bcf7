// Facts about the process and its host.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/system_installer.h"
#include "platform_test.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(SystemInfo, ExecutablePathNamesThisProgram) {
    const std::string path = platform::executablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(fs::path(path).is_absolute()) << path;
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
    EXPECT_EQ(fs::path(path).stem().string(), "brimlock_platform_tests");
}

TEST(SystemInfo, SetWorkingDirectory) {
    TempDir dir;
    fs::create_directory(dir.path() / "sub");
    ScopedWorkingDirectory restore(fs::current_path());
    EXPECT_TRUE(platform::setWorkingDirectory(agentPath(dir.path() / "sub")));
    EXPECT_TRUE(fs::equivalent(fs::current_path(), dir.path() / "sub"));
    EXPECT_FALSE(platform::setWorkingDirectory(agentPath(dir.path() / "missing")));
    EXPECT_TRUE(fs::equivalent(fs::current_path(), dir.path() / "sub")) << "a failed change leaves it";
}

TEST(SystemInfo, WindowsVersionOnlyOnWindows) {
    platform::WindowsVersion version{0, 0};
    const bool known = platform::getWindowsVersion(version);
    EXPECT_EQ(known, kWindowsBackend);
    if (known) {
        RecordProperty("windows_version", std::to_string(version.major) + "." + std::to_string(version.minor));
        EXPECT_GE(version.major, 5u);
        // Without a manifest that declares later versions, no Windows reports more than 6.2.
        EXPECT_TRUE(version.major < 6 || (version.major == 6 && version.minor <= 2))
            << version.major << "." << version.minor;
    }
}

TEST(SystemInfo, A64BitBuildCountsItsWindowsHostAs64Bit) {
    if (sizeof(void*) != 8) GTEST_SKIP() << "a 32-bit program asks IsWow64Process";
    // Only Windows has a bitness to report; elsewhere there is no Windows host.
    EXPECT_EQ(platform::isWow64Process(), kWindowsBackend);
}

}  // namespace

// The questions code outside the platform layer asks instead of testing for an OS
// agree with what the backend does: a batch file read by cmd ends with the code
// of "exit /b" (/bin/sh refuses "/b" as a number), appendToFile stores each
// newline as textLineEnd, and the system's installer runs a package or nothing.
TEST(SystemInfo, ThePlatformsAnswersMatchWhatItDoes) {
    TempDir dir;
    ScopedWorkingDirectory inside(dir.path());
    const fs::path batch = dir.write("answer.bat", "exit /b 3\n");
    const platform::ProgramRun script = platform::runHidden(agentPath(batch), "", 60);
    ASSERT_EQ(script.outcome, platform::ProgramRun::Exited);
    EXPECT_EQ(platform::batchFilesRunInCmd(), script.exitCode == 3) << "exit code " << script.exitCode;

    const std::string text = agentPath(dir.path() / "lines.txt");
    ASSERT_TRUE(platform::appendToFile(text, "one\ntwo\n", 0644));
    EXPECT_EQ(readFile(dir.path() / "lines.txt"),
              std::string("one") + platform::textLineEnd() + "two" + platform::textLineEnd());

    const platform::ProgramRun installer = platform::runSystemInstaller(agentPath(dir.path() / "missing.msi"),
                                                                        agentPath(dir.path() / "installer.log"), "",
                                                                        60);
    EXPECT_EQ(platform::systemInstallerRunsPackages(), installer.outcome != platform::ProgramRun::StartFailed)
        << "outcome " << installer.outcome << ", error " << installer.errorCode;
}
