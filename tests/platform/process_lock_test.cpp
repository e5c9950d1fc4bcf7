// The single-agent lock: a second process finds it held and learns the holder, and
// no other user can hold the file (POSIX: run as root, the other user is nobody).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "platform/process_lock.h"
#include "platform/system_info.h"
#include "platform_test.h"
#include "support/temp_dir.h"

#if defined(_WIN32)
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include "support/run_command.h"
#endif

namespace fs = std::filesystem;
using platform::LockOutcome;

namespace {

// Runs the helper's lock in a process of its own, which ends and so lets go of it.
LockOutcome lockInHelper(const fs::path& file, std::string& report, const fs::path& reportFile) {
    const platform::ProgramRun run =
        platform::runHidden(helperProgram(), "helper lock \"" + file.string() + "\" \"" + reportFile.string() + "\"",
                            60);
    report = readFile(reportFile);
    EXPECT_EQ(run.outcome, platform::ProgramRun::Exited);
    return static_cast<LockOutcome>(run.exitCode);
}

TEST(ProcessLockTest, ASecondProcessFindsTheLockHeldAndLearnsTheHolder) {
    TempDir dir;
    const fs::path file = dir.path() / "agent.lock";
    uint64_t holder = 0;
    int error = 0;
    // Held by this test process until it ends.
    ASSERT_EQ(platform::lockForProcess(file.string(), holder, error), LockOutcome::Held) << error;
    std::string report;
    EXPECT_EQ(lockInHelper(file, report, dir.path() / "report"), LockOutcome::HeldByOther);
    // The error is the sharing violation (Windows) or EWOULDBLOCK.
    const int busy = kWindowsBackend ? 32 : 11;
    EXPECT_EQ(report, std::to_string(static_cast<int>(LockOutcome::HeldByOther)) + " " +
                          std::to_string(platform::currentProcessId()) + " " + std::to_string(busy));
}

#if !defined(_WIN32)
// What another user can do with the file once an agent has held it.
bool nobodyCanLock(const fs::path& file) {
    return runCommand("setpriv --reuid=nobody --regid=nogroup --clear-groups flock -n -x " + shellQuote(file.string()) +
                      " true 2>/dev/null")
               .status == 0;
}

TEST(ProcessLockTest, NoOtherUserCanHoldTheLockFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const struct {
        const char* label;
        int earlierMode;  // 0: no file before
        bool ownedByNobody;
        LockOutcome outcome;
    } cases[] = {
        {"made by the lock", 0, false, LockOutcome::Held},
        {"left readable by all by an earlier agent", 0644, false, LockOutcome::Held},
        {"left writable by all", 0666, false, LockOutcome::Held},
        {"owned by another user", 0600, true, LockOutcome::OwnedByOther},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // The other user may enter the folder, as the agent's folder lets everyone.
        fs::permissions(dir.path(), fs::perms(0755));
        const fs::path file = dir.path() / "agent.lock";
        if (c.earlierMode != 0) {
            dir.write("agent.lock", "123\n");
            fs::permissions(file, fs::perms(c.earlierMode));
            if (c.ownedByNobody) {
                ASSERT_EQ(0, chown(file.c_str(), 65534, 65534));
            }
        }
        std::string report;
        EXPECT_EQ(lockInHelper(file, report, dir.path() / "report"), c.outcome) << report;
        struct stat info {};
        ASSERT_EQ(0, stat(file.c_str(), &info));
        if (c.ownedByNobody) {
            EXPECT_EQ(info.st_uid, 65534u);
            EXPECT_EQ(readFile(file), "123\n");  // not used
            continue;
        }
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_FALSE(nobodyCanLock(file));
    }
}
#else
// The entries of a file's access list: "user:full" for full access of the
// process's user, else the entry's type and SID. LocalSystem is left out: Wine,
// which keeps a file's rights as its unix mode, shows it with full access on every
// file. (Wine keeps no protected flag either, so inheritance is not checked here.)
std::string accessOf(const fs::path& file) {
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(file.string().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
        return "unreadable";
    }
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    char buffer[256];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    const PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    std::string text;
    for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<void**>(&ace))) continue;
        const PSID sid = reinterpret_cast<PSID>(&ace->SidStart);
        LPSTR name = nullptr;
        ConvertSidToStringSidA(sid, &name);
        const std::string sidText = name != nullptr ? name : "?";
        LocalFree(name);
        if (sidText == "S-1-5-18") continue;
        const bool allowsUser = ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(sid, user) &&
                                (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
        text += allowsUser ? " user:full" : " " + std::to_string(ace->Header.AceType) + ":" + sidText;
    }
    LocalFree(descriptor);
    return text;
}

TEST(ProcessLockTest, NoOtherUserCanOpenTheLockFile) {
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "left by an earlier agent with the folder's rights" : "made by the lock");
        TempDir dir;
        const fs::path file = dir.path() / "agent.lock";
        if (earlier) {
            dir.write("agent.lock", "123\r\n");
            ASSERT_NE(accessOf(file), " user:full");
        }
        std::string report;
        EXPECT_EQ(lockInHelper(file, report, dir.path() / "report"), LockOutcome::Held) << report;
        EXPECT_EQ(accessOf(file), " user:full");
    }
}
#endif

}  // namespace
