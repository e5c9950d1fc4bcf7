// The agent binary upgrading an installed module whose new package cannot be had:
// cut short, reset, missing, redirected, with another digest, onto a full disk or
// into a working directory that cannot be written. Each attempt fails with its
// text and step number, runs nothing of the module, and leaves the running version
// as it was.

#include <map>
#include <string>
#include <vector>

#include "e2e/fault_checks.h"
#include "e2e/fault_server.h"
#include "support/run_command.h"

namespace fs = std::filesystem;

namespace {

// The module's files and their contents, without run/, where the running module
// writes its heartbeat.
std::map<std::string, std::string> snapshot(const fs::path& module) {
    std::map<std::string, std::string> files;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(module, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        const std::string relative = fs::relative(it->path(), module).string();
        if (relative.rfind("run", 0) == 0) continue;
        if (it->is_regular_file()) files[relative] = readFile(it->path());
    }
    return files;
}

struct PackageFault {
    const char* label;
    const char* serverFault;  // the development server's package fault
    std::string uri;          // instead of the served package's, when not empty
    std::string md5;          // instead of the served package's, when not empty
    int status;               // the step the report names
    std::string msg;
};

}  // namespace

class PackageFaultE2eTest : public FaultE2eTest {
protected:
    // Installs the sample module as version 1 and waits for its report.
    void installFirstVersion() { writeState({stateEntry(1, 101, 1, "sample", path(), "sample-module.sh")}); }
    std::string path() const { return modulePath("sample"); }

    // What must hold after every failed upgrade: the first version's files and
    // its process as they were, no backup, the marker kept, no script run.
    void expectFirstVersionUntouched(const std::map<std::string, std::string>& files, const std::string& pid,
                                     const fs::path& markerDirectory) {
        EXPECT_EQ(files, snapshot(path()));
        EXPECT_EQ(pid, readFile(fs::path(path()) / "run" / "module.pid"));
        EXPECT_TRUE(processAlive(std::stoi(pid))) << "the first version's process is gone";
        EXPECT_FALSE(fs::exists(path() + ".BRIMLOCK"));
        EXPECT_TRUE(fs::is_regular_file(markerDirectory / "sample"));
        const std::string log = agentLog();
        EXPECT_EQ(1u, countOf(log, "execute .\\installer.exe")) << "an installer ran after the first";
        EXPECT_EQ(0u, countOf(log, "\\admin\\stop.bat")) << "the first version was stopped";
    }
};

TEST_F(PackageFaultE2eTest, DownloadAndDigestFaultsInstallNothingAndKeepTheRunningVersion) {
    ResettingServer resetting(64 * 1024, 1000);
    installFirstVersion();
    ASSERT_NO_FATAL_FAILURE(startAgent());
    ASSERT_TRUE(waitForReports(101, 1)) << diagnostics();
    ASSERT_EQ("install succ.", para(reports(101)[0])["msg"].asString()) << diagnostics();
    const std::map<std::string, std::string> files = snapshot(path());
    const std::string pid = readFile(fs::path(path()) / "run" / "module.pid");
    ASSERT_FALSE(pid.empty());
    const std::string md5 = requests("CheckModules")[0]["answer"]["returnData"][0]["md5"].asString();
    const std::string wrong = "0123456789abcdef0123456789abcdef";

    const std::vector<PackageFault> faults = {
        {"cut short", "truncated", "", "", 1, "download file error: Transferred a partial file."},
        {"reset", "ok", resetting.url("/packages/sample-module.sh"), wrong, 1,
         "download file error: Failure when receiving data from the peer."},
        {"not found", "notfound", "", "", 1, "download file error, http code: 404."},
        {"redirected", "redirect", "", "", 1, "download file error, http code: 302."},
        {"another digest", "ok", "", wrong, 2, "md5 check error, local: " + md5 + ", remote: " + wrong + "."},
    };
    for (size_t i = 0; i < faults.size(); ++i) {
        const PackageFault& fault = faults[i];
        SCOPED_TRACE(fault.label);
        // An upgrade to version 2, switched on after the report of the attempt before.
        Json::Value entry = stateEntry(1, 101, 2, "sample", path(), "sample-module.sh");
        if (!fault.uri.empty()) entry["uri"] = fault.uri;
        if (!fault.md5.empty()) entry["md5"] = fault.md5;
        writeState({entry});
        ASSERT_TRUE(control(std::string(R"({"faults":{"package":")") + fault.serverFault + "\"}}"));
        ASSERT_TRUE(waitForReports(101, i + 2)) << diagnostics();

        const Json::Value report = para(reports(101)[i + 1]);
        EXPECT_EQ(fault.status, report["status"].asInt());
        EXPECT_EQ(2, report["fileId"].asInt());
        EXPECT_EQ(fault.msg, report["msg"].asString());
        // Whatever arrived is never kept.
        EXPECT_FALSE(fs::exists(instance() / "installer.exe"));
        expectFirstVersionUntouched(files, pid, instance() / "modules");
    }
    EXPECT_GE(resetting.requests(), 1);
    // Still watched: the failed upgrades keep the module on the list, and the next
    // poll names it.
    ASSERT_TRUE(waitForRequests("CheckModules", faults.size() + 2)) << diagnostics();
    EXPECT_EQ(std::vector<int>{101}, installedOf(para(requests("CheckModules")[faults.size() + 1])));
    EXPECT_NE(std::string::npos, agentLog().find("execute " + path() + "\\admin\\trystart.bat, ret = 1.",
                                                 agentLog().find(faults.back().msg)));
}

// The agent's folder is a small file system of its own in a private mount
// namespace (we run as root, so permissions would not stop a write): its binary,
// configuration and logs are bound in from the instance folder, everything it
// writes itself (the package file, markers, journal) lands in a tmpfs that holds
// the download guard's reserve of 64 MiB and one MiB more.
TEST_F(PackageFaultE2eTest, AFullDiskAndAReadOnlyWorkingDirectoryFailTheDownloadAndKeepTheRunningVersion) {
    const CommandRun probe = runCommand(
        "unshare -m --propagation private sh -c "
        "'mount -t tmpfs -o size=64k probe /mnt' 2>&1");
    if (probe.status != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.out;

    const uint64_t reserve = 64ull << 20;
    const fs::path disk = root() / "disk";
    fs::create_directories(disk);
    const std::string script = R"(set -e
instance=$1 disk=$2 size=$3 agent=$4
mount -t tmpfs -o size=$size,mode=0755 brimlock-disk "$disk"
mkdir "$disk/etc" "$disk/logs"
: > "$disk/pvBrimlock"
mount --bind "$agent" "$disk/pvBrimlock"
mount --bind "$instance/etc" "$disk/etc"
mount --bind "$instance/logs" "$disk/logs"
exec "$disk/pvBrimlock"
)";
    installFirstVersion();
    ASSERT_NO_FATAL_FAILURE(
        startAgent(AgentOptions{{},
                                {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script, "sh",
                                 instance().string(), disk.string(), std::to_string(reserve + (1 << 20))}}));
    ASSERT_TRUE(waitForReports(101, 1)) << diagnostics();
    ASSERT_EQ("install succ.", para(reports(101)[0])["msg"].asString()) << diagnostics();
    // The agent's own view of its folder.
    const fs::path seen = fs::path("/proc/" + std::to_string(agentPid()) + "/root") / disk.relative_path();
    ASSERT_TRUE(fs::is_regular_file(seen / "modules" / "sample")) << "the agent does not work on the small disk";
    EXPECT_FALSE(fs::exists(disk / "modules")) << "the small disk shows outside the agent's namespace";
    const std::map<std::string, std::string> files = snapshot(path());
    const std::string pid = readFile(fs::path(path()) / "run" / "module.pid");
    ASSERT_FALSE(pid.empty());
    const std::string inAgentsNamespace = "nsenter -t " + std::to_string(agentPid()) + " -m ";
    const CommandRun stat = runCommand(inAgentsNamespace + "stat -f -c '%a %S' " + shellQuote(disk.string()));
    ASSERT_EQ(0, stat.status);
    const uint64_t free = std::stoull(stat.out) * std::stoull(stat.out.substr(stat.out.find(' ') + 1));
    ASSERT_GT(free, reserve);
    const std::string shortBy = "download file error: not enough disk space, needed: " + std::to_string(free + 1) +
                                " bytes, free: " + std::to_string(free) + " bytes (67108864 of them kept in reserve).";
    const std::string waiting = "download file error: not enough disk space, free: " + std::to_string(free) +
                                " bytes, no more than when a download last ran out of it; nothing is fetched until "
                                "it grows.";

    // A package one byte larger than what fits above the reserve. Another digest,
    // so that once it fits, its check stops it before anything runs.
    writePackage("short.bin", std::string(free - reserve + 1, 's'));
    Json::Value entry = stateEntry(1, 101, 2, "sample", path(), "short.bin");
    entry["md5"] = "0123456789abcdef0123456789abcdef";
    writeState({entry});
    ASSERT_TRUE(waitForReports(101, 3)) << diagnostics();
    EXPECT_EQ(1, para(reports(101)[1])["status"].asInt());
    EXPECT_EQ(shortBy, para(reports(101)[1])["msg"].asString());
    const size_t fetched = requests("package").size();
    // The next polls fetch nothing while the disk has no more room.
    EXPECT_EQ(1, para(reports(101)[2])["status"].asInt());
    EXPECT_EQ(waiting, para(reports(101)[2])["msg"].asString());
    // Nothing arrived before the refusal, so nothing is left.
    EXPECT_FALSE(fs::exists(seen / "installer.exe"));
    expectFirstVersionUntouched(files, pid, seen / "modules");

    // More room: the next poll fetches the package again.
    const CommandRun grow = runCommand(inAgentsNamespace + "mount -o remount,size=" +
                                       std::to_string(reserve + (4 << 20)) + " " + shellQuote(disk.string()) + " 2>&1");
    ASSERT_EQ(0, grow.status) << grow.out;
    ASSERT_TRUE(waitUntil([&] { return para(reports(101).back())["status"].asInt() == 2; })) << diagnostics();
    std::vector<Json::Value> all = reports(101);
    for (size_t i = 3; i + 1 < all.size(); ++i) EXPECT_EQ(waiting, para(all[i])["msg"].asString());
    EXPECT_EQ(fetched + 1, requests("package").size()) << "a package was fetched while the disk had no room";
    EXPECT_EQ(0u, para(all.back())["msg"].asString().find("md5 check error, local: "));
    // One ERROR line for each attempt, each with its report.
    const std::string log = agentLog();
    EXPECT_EQ(1u, countOf(log, "[ERROR] " + shortBy + "\n"));
    EXPECT_EQ(all.size() - 3, countOf(log, "[ERROR] " + waiting + "\n"));
    EXPECT_FALSE(fs::exists(seen / "installer.exe"));
    expectFirstVersionUntouched(files, pid, seen / "modules");

    // The kernel refuses to make a file system read-only while a file on it is open
    // for writing ("mount point is busy"): the agent writes status.json and retries
    // the download between its polls, each for a moment, so the remount waits for a
    // moment when it writes nothing.
    CommandRun remount;
    ASSERT_TRUE(waitUntil(
        [&] {
            remount = runCommand(inAgentsNamespace + "mount -o remount,ro " + shellQuote(disk.string()) + " 2>&1");
            return remount.status == 0 || remount.out.find("busy") == std::string::npos;
        },
        std::chrono::seconds(20)));
    ASSERT_EQ(0, remount.status) << remount.out;
    const size_t before = reports(101).size();
    ASSERT_TRUE(waitForReports(101, before + 1)) << diagnostics();
    const Json::Value report = para(reports(101)[before]);
    EXPECT_EQ(1, report["status"].asInt());
    // EROFS.
    EXPECT_EQ("download file error: open local file fail, errno = 30.", report["msg"].asString());
    expectFirstVersionUntouched(files, pid, seen / "modules");
}
