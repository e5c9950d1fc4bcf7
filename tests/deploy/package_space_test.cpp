// The package download's free-space guard and its maxPackageSize bound, against a
// loopback server. The cases of a small disk run on a tmpfs of an exact size in a
// private mount namespace: the test runs itself again under unshare (as root only).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>

#include "deploy/disk_room.h"
#include "deploy/package.h"
#include "deploy_fixture.h"
#include "log/status_message.h"
#include "platform/disk_space.h"
#include "support/loopback_server.h"
#include "support/run_command.h"
#include "update/known_good.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

namespace {

const char* const kInNamespace = "BRIMLOCK_TEST_PRIVATE_MOUNTS";
constexpr uint64_t kMiB = 1024 * 1024;

// Serves a body of `size` bytes in blocks of 64 KiB, with a Content-Length or
// chunked, with `status`; `beforeBlock` runs before each block and may stop the
// body (false).
void serveBody(LoopbackServer& server, const std::string& path, const std::shared_ptr<uint64_t>& size, bool sized,
               const std::function<bool(uint64_t sent)>& beforeBlock = nullptr, int status = 200) {
    server.on("GET", path, [=](const httplib::Request&, httplib::Response& response) {
        const uint64_t total = *size;
        response.status = status;
        auto block = [=](uint64_t offset, httplib::DataSink& sink) {
            if (beforeBlock && !beforeBlock(offset)) return false;
            const std::string bytes(static_cast<size_t>(std::min<uint64_t>(64 * 1024, total - offset)), 'p');
            return sink.write(bytes.data(), bytes.size());
        };
        if (sized) {
            response.set_content_provider(static_cast<size_t>(total), "application/octet-stream",
                                          [=](size_t offset, size_t, httplib::DataSink& sink) {
                                              return block(offset, sink);
                                          });
        } else {
            response.set_chunked_content_provider("application/octet-stream",
                                                  [=](size_t offset, httplib::DataSink& sink) {
                                                      if (offset >= total) {
                                                          sink.done();
                                                          return true;
                                                      }
                                                      return block(offset, sink);
                                                  });
        }
    });
}

class PackageSpaceTest : public DeployTest {
protected:
    PackageSpaceTest() { forgetSpaceShortage(); }
    ~PackageSpaceTest() override {
        diskCwd_.reset();
        if (mounted_) runCommand("umount -l " + shellQuote(disk().string()) + " 2>&1");
    }

    fs::path disk() const { return dir_.path() / "disk"; }
    bool packageFileExists() const { return fs::exists(fs::symlink_status(fs::current_path() / "installer.exe")); }
    uint64_t freeSpace() const { return platform::freeSpaceOf(".").value_or(0); }

    // True in the run under unshare, after mounting a tmpfs of `size` bytes as the
    // working directory, with the log bound in from outside it so that only the
    // package takes its space. Otherwise runs this test there (or skips it).
    bool onSmallDisk(uint64_t size) {
        if (std::getenv(kInNamespace) == nullptr) {
            if (geteuid() != 0) {
                skipped_ = "not root";
                return false;
            }
            const CommandRun probe = runCommand("unshare -m --propagation private true 2>&1");
            if (probe.status != 0) {
                skipped_ = "no private mount namespace: " + probe.out;
                return false;
            }
            const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
            const std::string self = fs::read_symlink("/proc/self/exe").string();
            const CommandRun run = runCommand(std::string(kInNamespace) + "=1 unshare -m --propagation private " +
                                              shellQuote(self) + " --gtest_filter=" + test->test_suite_name() + "." +
                                              test->name() + " 2>&1");
            EXPECT_EQ(0, run.status) << run.out;
            EXPECT_THAT(run.out, ::testing::HasSubstr("[  PASSED  ] 1 test")) << run.out;
            return false;
        }
        fs::create_directory(disk());
        const std::string mount = "mount -t tmpfs -o size=" + std::to_string(size) + ",mode=0755 brimlock-test " +
                                  shellQuote(disk().string()) + " && mkdir " + shellQuote((disk() / "logs").string()) +
                                  " && mount --bind " + shellQuote((dir_.path() / "logs").string()) + " " +
                                  shellQuote((disk() / "logs").string()) + " 2>&1";
        const CommandRun run = runCommand(mount);
        mounted_ = true;
        EXPECT_EQ(0, run.status) << run.out;
        if (run.status != 0) return false;
        diskCwd_.emplace(disk());
        return true;
    }

    bool growDisk(uint64_t size) {
        return runCommand("mount -o remount,size=" + std::to_string(size) + " " + shellQuote(disk().string())).status ==
               0;
    }

    // The download fails with `text` as its one log entry and StatusMessage.
    void expectRefusal(const std::string& uri, const std::string& text) {
        fs::remove(dir_.path() / "logs/brimlock.log");
        EXPECT_EQ(downloadPackage(settings_, uri), -1);
        EXPECT_EQ(statusMessage(), text);
        EXPECT_THAT(logEntries(), ElementsAre("ERROR " + text));
        EXPECT_FALSE(packageFileExists()) << "a refused package was left";
    }

    std::string skipped_;
    std::optional<ScopedWorkingDirectory> diskCwd_;
    bool mounted_ = false;
    LoopbackServer server_;
};

std::string needed(uint64_t neededBytes, uint64_t freeBytes, bool moreThan = false) {
    return "download file error: not enough disk space, needed: " + std::string(moreThan ? "more than " : "") +
           std::to_string(neededBytes) + " bytes, free: " + std::to_string(freeBytes) +
           " bytes (67108864 of them kept in reserve).";
}

std::string nothingFetched(uint64_t freeBytes) {
    return "download file error: not enough disk space, free: " + std::to_string(freeBytes) +
           " bytes, no more than when a download last ran out of it; nothing is fetched until it grows.";
}

}  // namespace

// The reserve and a package of one MiB fit exactly; one byte more is refused before
// a byte is written, and the downloads after it fetch nothing until the disk grows.
TEST_F(PackageSpaceTest, AContentLengthOneByteOverTheRoomIsRefusedAndTheNextDownloadsWaitForSpace) {
    if (!onSmallDisk(kDiskReserve + kMiB)) {
        if (!skipped_.empty()) GTEST_SKIP() << skipped_;
        return;
    }
    const uint64_t free = freeSpace();
    ASSERT_GT(free, kDiskReserve);
    const auto size = std::make_shared<uint64_t>(free - kDiskReserve);
    serveBody(server_, "/pkg", size, true);

    ASSERT_EQ(downloadPackage(settings_, server_.url("/pkg")), 0) << statusMessage();
    EXPECT_EQ(fs::file_size("installer.exe"), *size);
    fs::remove("installer.exe");
    ASSERT_EQ(freeSpace(), free);

    *size += 1;
    expectRefusal(server_.url("/pkg"), needed(free + 1, free));
    ASSERT_EQ(server_.requests().size(), 2u);

    // Also a small package waits: no request at all until the disk has more room.
    const auto small = std::make_shared<uint64_t>(1000);
    serveBody(server_, "/small", small, true);
    for (int attempt = 0; attempt < 2; ++attempt) expectRefusal(server_.url("/small"), nothingFetched(free));
    EXPECT_EQ(server_.requests().size(), 2u);

    ASSERT_TRUE(growDisk(kDiskReserve + 2 * kMiB));
    EXPECT_EQ(downloadPackage(settings_, server_.url("/small")), 0) << statusMessage();
    EXPECT_EQ(server_.requests().size(), 3u);
}

// A body without a length: held to the room above the reserve, and a disk that
// fills while it arrives (another writer takes the space) loses the partial file.
TEST_F(PackageSpaceTest, AnEndlessBodyStopsAtTheReserveAndAFullDiskLeavesNoPartialFile) {
    if (!onSmallDisk(kDiskReserve + 2 * kMiB)) {
        if (!skipped_.empty()) GTEST_SKIP() << skipped_;
        return;
    }
    const uint64_t free = freeSpace();
    // Bounded so that a guard that fails cannot fill this machine's memory.
    const auto endless = std::make_shared<uint64_t>(512 * kMiB);
    std::atomic<uint64_t> sent{0};
    serveBody(server_, "/endless", endless, false, [&](uint64_t offset) {
        sent = offset;
        return true;
    });
    expectRefusal(server_.url("/endless"), needed(free, free, true));
    EXPECT_LT(sent.load(), 64 * kMiB) << "the body ran on after the refusal";
    EXPECT_EQ(freeSpace(), free);

    forgetSpaceShortage();
    const fs::path filler = disk() / "filler";
    serveBody(server_, "/filling", endless, false, [&](uint64_t offset) {
        // After the first 256 KiB, whatever is free goes to another file.
        if (offset == 256 * 1024) {
            std::ofstream out(filler, std::ios::binary);
            const std::string block(4096, 'f');
            while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
            }
        }
        return offset < 4 * kMiB;
    });
    fs::remove(dir_.path() / "logs/brimlock.log");
    EXPECT_EQ(downloadPackage(settings_, server_.url("/filling")), -1);
    const uint64_t left = freeSpace();
    EXPECT_THAT(statusMessage(), MatchesRegex("download file error: disk full after [0-9]+ bytes, the partial "
                                              "package is removed, free: " +
                                              std::to_string(left) + " bytes\\."));
    EXPECT_EQ(logEntries().size(), 1u);
    EXPECT_FALSE(packageFileExists());

    // Nothing is fetched while the space stays taken; freeing it lets the next one go.
    const size_t requests = server_.requests().size();
    const auto small = std::make_shared<uint64_t>(1000);
    serveBody(server_, "/small", small, true);
    expectRefusal(server_.url("/small"), nothingFetched(left));
    EXPECT_EQ(server_.requests().size(), requests);
    fs::remove(filler);
    EXPECT_EQ(downloadPackage(settings_, server_.url("/small")), 0) << statusMessage();
}

// maxPackageSize holds a body to its bytes, with a Content-Length (libcurl's own
// limit, before the body) or without one.
TEST_F(PackageSpaceTest, MaxPackageSizeBoundsABodyWithOrWithoutALength) {
    settings_.maxPackageSize = kMiB;
    const std::string tooLarge = "download file error: the package is larger than maxPackageSize, 1048576 bytes.";
    const struct {
        const char* what;
        uint64_t size;
        bool sized;
        std::string text;  // empty: stored
        int status;
    } cases[] = {
        {"as large, with a length", kMiB, true, "", 200},
        {"as large, chunked", kMiB, false, "", 200},
        {"a byte more, with a length", kMiB + 1, true, tooLarge, 200},
        {"a byte more, chunked", kMiB + 1, false, tooLarge, 200},
        {"endless, chunked", 512 * kMiB, false, tooLarge, 200},
        // Not kept either way, and named by its status, not by a size.
        {"an error page, with a length", kMiB + 1, true, "download file error, http code: 404.", 404},
        {"an error page, chunked", kMiB + 1, false, "download file error, http code: 404.", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<uint64_t> sent{0};
        serveBody(
            server_, "/pkg", std::make_shared<uint64_t>(c.size), c.sized,
            [&](uint64_t offset) {
                sent = offset;
                return true;
            },
            c.status);
        if (c.text.empty()) {
            EXPECT_EQ(downloadPackage(settings_, server_.url("/pkg")), 0) << statusMessage();
            EXPECT_EQ(fs::file_size("installer.exe"), c.size);
        } else {
            expectRefusal(server_.url("/pkg"), c.text);
            // Stopped early: what the server wrote is what was read, plus what the
            // loopback's socket buffers took in beside it (a few MiB under load).
            EXPECT_LT(sent.load(), 32 * kMiB);
        }
    }
}

// The known-good copy of the agent is a copy, not a rename: it keeps the reserve
// free the same way, and a refused one leaves nothing.
TEST_F(PackageSpaceTest, TheKnownGoodCopyKeepsTheReserveFree) {
    if (!onSmallDisk(kDiskReserve + kMiB)) {
        if (!skipped_.empty()) GTEST_SKIP() << skipped_;
        return;
    }
    fs::create_directories("journal/known-good");
    const uint64_t free = freeSpace();
    const std::string executable = dir_.write("pvBrimlock", std::string(free - kDiskReserve + 1, 'e')).string();

    fs::remove(dir_.path() / "logs/brimlock.log");
    EXPECT_FALSE(keepKnownGood(executable));
    EXPECT_THAT(logEntries(),
                ElementsAre("ERROR keep known-good copy of " + executable +
                            " failed: not enough disk space, needed: " + std::to_string(free + 1) +
                            " bytes, free: " + std::to_string(free) + " bytes (67108864 of them kept in reserve)."));
    const fs::path copy = "journal/known-good/pvBrimlock";
    EXPECT_FALSE(fs::exists(copy));

    fs::resize_file(executable, free - kDiskReserve);
    EXPECT_TRUE(keepKnownGood(executable));
    EXPECT_EQ(fs::file_size(copy), free - kDiskReserve);
}
