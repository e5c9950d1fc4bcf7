// The files that the next start and the update's watcher act on: each one written
// under .\journal\ (and status.json) has its own mode whatever the umask, so that
// no other user can change what runs as the agent's user, and a rolled-back
// executable keeps the mode and owner of the one it replaces.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "agent/agent_status.h"
#include "deploy/install_journal.h"
#include "deploy/md5.h"
#include "deploy/running_program.h"
#include "deploy_fixture.h"
#include "platform/detached_process.h"
#include "update/known_good.h"
#include "update/update_record.h"

namespace fs = std::filesystem;

namespace {

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
    ~ScopedUmask() { umask(previous_); }

private:
    mode_t previous_;
};

struct stat statOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info;
}

// The permission bits as ls shows them, so that a failure reads 0766, not 502.
std::string modeOf(const fs::path& path) {
    char text[8];
    snprintf(text, sizeof text, "%04o", static_cast<unsigned>(statOf(path).st_mode & 07777));
    return text;
}

class JournalFilesTest : public DeployTest {
protected:
    // An executable in the agent's folder as the service manager runs it.
    std::string executable(const std::string& content, mode_t mode) const {
        const fs::path file = dir_.write("pvBrimlock", content);
        EXPECT_EQ(chmod(file.c_str(), mode), 0);
        return ".\\pvBrimlock";
    }
};

TEST_F(JournalFilesTest, EveryRecordAndTheKnownGoodCopyHaveTheirModeWhateverTheUmask) {
    const struct {
        std::string file;
        std::function<bool()> write;
        const char* mode;
    } rows[] = {
        {"journal/" + md5Hex("module"),
         [] {
             return writeInstallJournal({"module", "/opt/module"});
         },
         "0600"},
        {"journal/update", [] { return writeUpdateRecord(UpdateRecord{}); }, "0600"},
        {"journal/running",
         [] {
             recordRunningProgram(platform::currentProcessRecord());
             return true;
         },
         "0600"},
        {"journal/known-good/pvBrimlock", [this] { return keepKnownGood(executable("agent", 0755)); }, "0700"},
        // Not a record, but every user may read the status and only the agent write it.
        {"status.json", [] { return writeStatusFile("{}\n"); }, "0644"},
    };
    for (const mode_t mask : {mode_t{0}, mode_t{022}}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.file + " under umask " + std::to_string(mask));
            fs::remove_all(dir_.path() / "journal");
            const ScopedUmask scoped(mask);
            ASSERT_TRUE(row.write());
            EXPECT_EQ(modeOf(dir_.path() / row.file), row.mode);
        }
    }
}

TEST_F(JournalFilesTest, TheRestoredExecutableKeepsTheModeAndOwnerOfTheOneItReplaces) {
    const bool root = geteuid() == 0;
    for (const mode_t mask : {mode_t{0}, mode_t{022}}) {
        for (const char* mode : {"0755", "0750"}) {
            SCOPED_TRACE(std::string("mode ") + mode + " under umask " + std::to_string(mask));
            fs::remove_all(dir_.path() / "journal");
            const ScopedUmask scoped(mask);
            UpdateRecord record;
            record.executable = executable("the known-good version", 0755);
            ASSERT_TRUE(keepKnownGood(record.executable));
            // The new version, as its installer left it.
            executable("the new version", static_cast<mode_t>(std::stoul(mode, nullptr, 8)));
            if (root) {
                ASSERT_EQ(chown((dir_.path() / "pvBrimlock").c_str(), 4321, 4322), 0);
            }

            ASSERT_EQ(restoreKnownGood(record), 0);
            const struct stat info = statOf(dir_.path() / "pvBrimlock");
            EXPECT_EQ(readFile(dir_.path() / "pvBrimlock"), "the known-good version");
            EXPECT_EQ(modeOf(dir_.path() / "pvBrimlock"), mode);
            if (root) {
                EXPECT_EQ(info.st_uid, 4321u);
                EXPECT_EQ(info.st_gid, 4322u);
            }
        }
    }
}

}  // namespace
