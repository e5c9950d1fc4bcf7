#include "deploy/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "deploy/install_roots.h"
#include "deploy/md5.h"
#include "deploy/module_refusals.h"
#include "deploy/module_scripts.h"
#include "deploy_fixture.h"
#include "log/status_message.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "support/loopback_server.h"

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

namespace {

constexpr uint32_t kMinute = 60000;

// Scripts of a module as its installer lays them out. trystart.bat takes its exit
// code from the first line of probes.txt in the agent directory; every script
// notes its run in runs.txt.
const char* const kTrystart =
    "code=$(head -n 1 probes.txt)\n"
    "sed -i 1d probes.txt\n"
    "echo \"trystart $code\" >> runs.txt\n"
    "exit $code\n";

class InstallTest : public DeployTest {
protected:
    InstallTest() {
        module_.name = "demo";
        // The agent's paths are Windows paths; the backslash reaches the platform layer.
        module_.installPath = path("opt") + "\\demo";
        fs::create_directory(dir_.path() / "opt");
    }

    // The package: an installer that lays out the new version and ends with the code.
    std::string installer(int exitCode, bool withTrystart = true, const std::string& tail = "") const {
        const std::string target = "'" + (dir_.path() / "opt/demo").string() + "'";
        std::string text = "#!/bin/sh\necho installer >> runs.txt\nmkdir -p " + target + "/admin\n" + "printf new > " +
                           target + "/version.txt\n" + "printf 'echo \"stop new\" >> runs.txt\\n' > " + target +
                           "/admin/stop.bat\n" + "printf 'echo uninstall >> runs.txt\\n' > " + target +
                           "/admin/uninstall.bat\n";
        if (withTrystart) text += "cat > " + target + "/admin/trystart.bat <<'END'\n" + kTrystart + "END\n";
        return text + tail + "exit " + std::to_string(exitCode) + "\n";
    }

    // Serves the package and expects its digest.
    void serve(const std::string& package) {
        server_.answer("GET", "/package", package, 200, "application/octet-stream");
        module_.uri = server_.url("/package");
        module_.md5 = md5Hex(package);
    }

    // The version now installed: a tree with a stop script that ends with the code.
    // Returns its checksum.
    std::string oldModule(int stopCode = 0) const {
        dir_.write("opt/demo/version.txt", "old");
        dir_.write("opt/demo/lib/data.bin", std::string("\0\1\2binary\xff", 10));
        fs::create_directories(dir_.path() / "opt/demo/empty");
        script("opt/demo/admin/stop.bat", "echo 'stop old' >> runs.txt\nexit " + std::to_string(stopCode));
        return treeChecksum(dir_.path() / "opt/demo");
    }

    void probes(const std::vector<int>& codes) const {
        std::ostringstream text;
        for (int code : codes) text << code << '\n';
        dir_.write("probes.txt", text.str());
    }

    std::vector<std::string> runs() const {
        std::vector<std::string> lines;
        std::istringstream text(readFile(dir_.path() / "runs.txt"));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }

    std::string installed() const { return treeChecksum(dir_.path() / "opt/demo"); }
    std::string version() const { return readFile(dir_.path() / "opt/demo/version.txt"); }
    bool exists(const std::string& relative) const { return fs::exists(fs::symlink_status(dir_.path() / relative)); }
    std::string backupPath() const { return module_.installPath + ".BRIMLOCK"; }
    std::string script(const std::string& relative, const std::string& body) const {
        return DeployTest::script(relative, body);
    }

    static std::vector<uint32_t> successfulPauses() {
        return {2000, 2000, kMinute, kMinute, kMinute, kMinute, kMinute};
    }

    LoopbackServer server_;
    ModuleInfo module_;
};

}  // namespace

TEST_F(InstallTest, InstallReplacesTheRunningVersion) {
    oldModule();
    serve(installer(0));
    probes({1, 1, 1, 1, 1});

    EXPECT_EQ(installModule(settings_, module_), 0);
    EXPECT_STREQ(statusMessage(), "install succ.");
    EXPECT_EQ(version(), "new");
    EXPECT_FALSE(exists("opt/demo.BRIMLOCK"));
    EXPECT_FALSE(exists("installer.exe"));
    EXPECT_EQ(hasMarker("demo"), 1);
    EXPECT_EQ(readFile(dir_.path() / "modules/demo"), "");
    EXPECT_EQ(hooks_.pauses(), successfulPauses());
    EXPECT_THAT(runs(), ElementsAre("stop old", "installer", "trystart 1", "trystart 1", "trystart 1", "trystart 1",
                                    "trystart 1"));

    const std::string probe = "INFO execute " + module_.installPath + "\\admin\\trystart.bat, ret = 1.";
    EXPECT_THAT(logEntries(),
                ElementsAre("INFO download file " + module_.uri + " succ.",
                            "INFO md5 check succ, digest: " + module_.md5,
                            "INFO execute " + module_.installPath + "\\admin\\stop.bat, ret = 0.",
                            "INFO backup " + module_.installPath + " succ.", "INFO execute .\\installer.exe, ret = 0.",
                            probe, probe, probe, probe, probe));

    // An uninstall leaves the marker.
    uninstallModule(settings_, module_.installPath);
    EXPECT_THAT(runs(), Contains("uninstall"));
    EXPECT_EQ(hasMarker("demo"), 1);
}

TEST_F(InstallTest, FirstInstallCreatesTheMarkerDirectoryAndMarker) {
    serve(installer(0));
    probes({1, 1, 1, 1, 1});

    EXPECT_EQ(installModule(settings_, module_), 0);
    EXPECT_STREQ(statusMessage(), "install succ.");
    EXPECT_EQ(version(), "new");
    EXPECT_EQ(hasMarker("demo"), 1);
    EXPECT_EQ(hooks_.pauses(), successfulPauses());
    EXPECT_THAT(logEntries(), Contains("INFO path " + module_.installPath + " doesn't exist."));
    EXPECT_THAT(logEntries(), Contains("INFO backup " + module_.installPath + " succ."));
    EXPECT_THAT(runs(), ElementsAre("installer", "trystart 1", "trystart 1", "trystart 1", "trystart 1", "trystart 1"));
}

TEST_F(InstallTest, FirstInstallWhoseInstallerFailsLeavesNothingOfTheModule) {
    serve(installer(1));

    EXPECT_EQ(installModule(settings_, module_), 5);
    EXPECT_STREQ(statusMessage(), "execute .\\installer.exe, ret = 1.");
    EXPECT_FALSE(exists("opt/demo"));
    EXPECT_FALSE(exists("opt/demo.BRIMLOCK"));
    EXPECT_FALSE(exists("installer.exe"));
    EXPECT_EQ(hasMarker("demo"), -1);
    EXPECT_THAT(hooks_.pauses(), ElementsAre(2000u, 2000u));
    const std::vector<std::string> entries = logEntries();
    EXPECT_THAT(entries, Contains("INFO path " + backupPath() + " doesn't exist."));
    EXPECT_THAT(entries, Contains("INFO roll back " + module_.installPath + " succ."));
}

TEST_F(InstallTest, FailedInstallerBringsTheOldVersionBackByteForByte) {
    const std::string old = oldModule();
    serve(installer(2));

    EXPECT_EQ(installModule(settings_, module_), 5);
    EXPECT_EQ(installed(), old);
    EXPECT_FALSE(exists("opt/demo.BRIMLOCK"));
    EXPECT_FALSE(exists("installer.exe"));
    EXPECT_THAT(hooks_.pauses(), ElementsAre(2000u, 2000u));
    EXPECT_THAT(runs(), ElementsAre("stop old", "installer"));
}

TEST_F(InstallTest, HungInstallerIsKilledAtTheBoundAndCountsAsFailed) {
    settings_.scriptTimeout = 1;
    const std::string old = oldModule();
    serve(installer(0, true, "sleep 300\n"));

    EXPECT_EQ(installModule(settings_, module_), 5);
    EXPECT_STREQ(statusMessage(), "execute .\\installer.exe, ret = -1460.");
    EXPECT_EQ(installed(), old);
    EXPECT_FALSE(exists("installer.exe"));
}

TEST_F(InstallTest, FourthFailedProbeStopsTheNewVersionAndRestoresTheOld) {
    const std::string old = oldModule();
    serve(installer(0));
    probes({0, 0, 0, 0});

    EXPECT_EQ(installModule(settings_, module_), 6);
    EXPECT_STREQ(statusMessage(), "restart more than 3 times in 5 minute.");
    EXPECT_THAT(logEntries(), Contains("ERROR restart more than 3 times in 5 minute."));
    EXPECT_EQ(installed(), old);
    EXPECT_FALSE(exists("opt/demo.BRIMLOCK"));
    EXPECT_FALSE(exists("installer.exe"));
    EXPECT_EQ(hasMarker("demo"), -1);
    EXPECT_THAT(hooks_.pauses(), ElementsAre(2000u, 2000u, kMinute, kMinute, kMinute, 2000u));
    EXPECT_THAT(runs(), ElementsAre("stop old", "installer", "trystart 0", "trystart 0", "trystart 0", "trystart 0",
                                    "stop new"));
}

TEST_F(InstallTest, PackageWithoutTrystartScriptCanNeverBeInstalled) {
    serve(installer(0, false));
    EXPECT_EQ(installModule(settings_, module_), 6);
    const std::string missing = "INFO execute " + module_.installPath + "\\admin\\trystart.bat, ret = 127.";
    EXPECT_THAT(logEntries(), Contains(missing));
    EXPECT_FALSE(exists("opt/demo"));
}

TEST_F(InstallTest, EarlyStepFailuresLeaveTheModuleAsItWas) {
    const std::string package = installer(0);
    const std::string errorPage = "<html>maintenance</html>";
    const struct {
        const char* what;
        int result;
        std::function<void()> setUp;
        std::string text;
        std::vector<uint32_t> pauses;
        std::vector<std::string> runs;
    } cases[] = {
        {"download",
         1,
         [this] { module_.uri = server_.url("/absent"); },
         "download file error, http code: 404.",
         {},
         {}},
        {"digest: 200 with an error page",
         2,
         [&] { server_.answer("GET", "/package", errorPage, 200, "text/html"); },
         "md5 check error, local: " + md5Hex(errorPage) + ", remote: " + md5Hex(package) + ".",
         {},
         {}},
        {"stop script",
         3,
         [this] { oldModule(3); },
         "execute " + module_.installPath + "\\admin\\stop.bat, ret = 3.",
         {},
         {"stop old"}},
        {"backup",
         4,
         [this] { dir_.write("opt/demo.BRIMLOCK", "in the way"); },
         "backup " + module_.installPath + " failed, errno = 20.",
         {2000},
         {"stop old"}},
        // A refusal before any step also clears a package left by an earlier run.
        {"refused",
         1,
         [this] {
             dir_.write("installer.exe", "left");
             module_.installPath = "/";
         },
         "refused installPath /: it is a file-system root.",
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_.path() / "opt/demo");
        fs::remove_all(dir_.path() / "opt/demo.BRIMLOCK");
        fs::remove(dir_.path() / "runs.txt");
        hooks_.clearPauses();
        serve(package);
        const std::string old = oldModule();
        c.setUp();
        const std::string before = installed();

        EXPECT_EQ(installModule(settings_, module_), c.result);
        EXPECT_EQ(statusMessage(), c.text);
        EXPECT_EQ(installed(), before);
        // Whichever step ended the install, the package does not stay on disk.
        EXPECT_FALSE(exists("installer.exe"));
        EXPECT_EQ(hooks_.pauses(), c.pauses);
        EXPECT_EQ(runs(), c.runs);
        EXPECT_EQ(hasMarker("demo"), -1);
        if (c.result == 4) {
            EXPECT_EQ(readFile(dir_.path() / "opt/demo.BRIMLOCK"), "in the way");
        }
    }
}

TEST_F(InstallTest, SupervisionToleratesThreeFailedProbesAmongFive) {
    const struct {
        std::vector<int> probes;
        bool withTrystart;
        int result;
        std::vector<uint32_t> pauses;
    } cases[] = {
        {{1, 0, 0, 0, 1}, true, 0, {kMinute, kMinute, kMinute, kMinute, kMinute}},
        {{1, 1, 0, 0, 0}, true, 0, {kMinute, kMinute, kMinute, kMinute, kMinute}},
        {{2, 0, 0, 1, 1}, true, 0, {kMinute, kMinute, kMinute, kMinute, kMinute}},
        {{0, 0, 0, 0}, true, -1, {kMinute, kMinute, kMinute, 2000}},
        {{1, 0, 0, 0, 0}, true, -1, {kMinute, kMinute, kMinute, kMinute, 2000}},
        {{}, false, -1, {kMinute, kMinute, kMinute, 2000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.probes));
        fs::remove_all(dir_.path() / "opt");
        dir_.write("opt/demo.BRIMLOCK/version.txt", "old");
        dir_.write("opt/demo/version.txt", "new");
        script("opt/demo/admin/stop.bat", "echo 'stop new' >> runs.txt");
        if (c.withTrystart) script("opt/demo/admin/trystart.bat", kTrystart);
        probes(c.probes);
        fs::remove(dir_.path() / "runs.txt");
        hooks_.clearPauses();

        EXPECT_EQ(superviseStart(settings_, module_.installPath, module_.name), c.result);
        EXPECT_EQ(hooks_.pauses(), c.pauses);
        EXPECT_FALSE(exists("opt/demo.BRIMLOCK"));
        EXPECT_EQ(version(), c.result == 0 ? "new" : "old");
        if (c.withTrystart) {
            EXPECT_EQ(readFile(dir_.path() / "probes.txt"), "");
        }
        const std::vector<std::string> scripts = runs();
        const bool stopped = std::find(scripts.begin(), scripts.end(), "stop new") != scripts.end();
        EXPECT_EQ(stopped, c.result != 0);
    }
}

TEST_F(InstallTest, AMarkerThatCannotBeMadeFailsTheInstallWithSevenAndKeepsTheNewVersion) {
    const std::string error = "create file .\\modules\\demo error.";
    const struct {
        const char* what;
        std::function<void()> setUp;
        int result;
        std::string text;
        int markerAfter;
    } cases[] = {
        // An existing marker is not recreated.
        {"marker kept", [this] { dir_.write("modules/demo", "keep"); }, 0, "install succ.", 1},
        {"no marker directory", [this] { dir_.write("modules", "a file where the directory belongs"); }, 7, error, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_.path() / "modules");
        fs::remove_all(dir_.path() / "opt");
        fs::remove(dir_.path() / "logs/brimlock.log");
        c.setUp();
        const std::string old = oldModule();
        serve(installer(0));
        probes({1, 1, 1, 1, 1});

        EXPECT_EQ(installModule(settings_, module_), c.result);
        EXPECT_EQ(statusMessage(), c.text);
        if (c.result != 0) {
            EXPECT_THAT(logEntries(), Contains("ERROR " + error));
        } else {
            EXPECT_THAT(logEntries(), Not(Contains("ERROR " + error)));
        }
        EXPECT_EQ(hasMarker("demo"), c.markerAfter);
        // The new version passed its supervision and stays; its backup is gone.
        EXPECT_EQ(version(), "new");
        EXPECT_FALSE(exists("opt/demo.BRIMLOCK"));
        EXPECT_FALSE(exists("installer.exe"));
        if (std::string(c.what) == "marker kept") {
            EXPECT_EQ(readFile(dir_.path() / "modules/demo"), "keep");
        }
    }
}

TEST_F(InstallTest, HasMarkerAnswersMinusOneWithoutTheMarkerDirectoryThenByTheMarkerAlone) {
    for (const char* name : {"demo", "a\\b", ".."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(hasMarker(name), -1);
    }
    dir_.write("modules/demo", "");
    dir_.write("modules/a/b", "");
    const struct {
        const char* name;
        int result;
    } cases[] = {{"demo", 1}, {"other", 0}, {"a\\b", 0}, {"a/b", 0}, {".", 0}, {"..", 0}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hasMarker(c.name), c.result);
    }
}

TEST_F(InstallTest, NamesAndInstallPathsThatCannotBeUsedAreRefusedBeforeAnyStep) {
    const std::string agentExecutable = platform::executablePath();
    const std::string agentFolder = fs::path(agentExecutable).parent_path().string();
    const std::string agentName = fs::path(agentFolder).filename().string();
    const std::string longName(256, 'n');
    const std::string nameText = "it cannot be a file name on this system.";
    const struct {
        std::string name;
        std::string installPath;
        std::string text;
    } cases[] = {
        {std::string("demo\0b", 6), module_.installPath, "refused module name demo\\x00b: " + nameText},
        {longName, module_.installPath, "refused module name " + std::string(256, 'n') + ": " + nameText},
        {longName + "x", module_.installPath, "refused module name " + longName + "x: " + nameText},
        {"a/b", module_.installPath, "refused module name a/b: " + nameText},
        {"a\\b", module_.installPath, "refused module name a\\b: " + nameText},
        {"..", module_.installPath, "refused module name ..: " + nameText},
        {"", module_.installPath, "refused module name : " + nameText},
        {"demo", "", "refused installPath : it is empty."},
        {"demo", "opt\\demo", "refused installPath opt\\demo: it is not an absolute path."},
        {"demo", "/", "refused installPath /: it is a file-system root."},
        {"demo", "/opt/..\\", "refused installPath /opt/..\\: it is a file-system root."},
        // A backup's name belongs to another module's install.
        {"demo", path("w/y.BRIMLOCK"),
         "refused installPath " + path("w/y.BRIMLOCK") + ": it ends in .BRIMLOCK, the name of a backup."},
        {"demo", path("w/y.BRIMLOCK/"),
         "refused installPath " + path("w/y.BRIMLOCK/") + ": it ends in .BRIMLOCK, the name of a backup."},
        {"demo", path("w/y.BRIMLOCK.discarded"),
         "refused installPath " + path("w/y.BRIMLOCK.discarded") +
             ": it ends in .BRIMLOCK.discarded, the name of a backup."},
        {"demo", agentFolder, "refused installPath " + agentFolder + ": it is the agent's folder."},
        {"demo", agentFolder + "/./x/../",
         "refused installPath " + agentFolder + "/./x/../: it is the agent's folder."},
        {"demo", fs::path(agentFolder).parent_path().string(),
         "refused installPath " + fs::path(agentFolder).parent_path().string() + ": it holds the agent's folder."},
        // A ".." after a link leaves the link's target, as the kernel walks it.
        {"demo", path("run") + "/../" + agentName,
         "refused installPath " + path("run") + "/../" + agentName + ": it is the agent's folder."},
        {"demo", path("run") + "/..", "refused installPath " + path("run") + "/..: it holds the agent's folder."},
        // The backup would rename the file, and the installer put a folder in its place.
        {"demo", path("w/file"), "refused installPath " + path("w/file") + ": it is not a directory."},
        {"demo", path("w/to-file"), "refused installPath " + path("w/to-file") + ": it is not a directory."},
    };
    fs::create_directory_symlink(agentFolder, dir_.path() / "run");
    dir_.write("w/file", "a file of the host's");
    fs::create_symlink(dir_.path() / "w/file", dir_.path() / "w/to-file");
    serve(installer(0));
    const std::string old = oldModule();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fs::remove(dir_.path() / "logs/brimlock.log");
        module_.name = c.name;
        module_.installPath = c.installPath;

        EXPECT_EQ(installModule(settings_, module_), 1);
        EXPECT_EQ(statusMessage(), c.text);
        EXPECT_THAT(logEntries(), ElementsAre("ERROR " + c.text));
    }
    // Nothing was fetched, run or moved.
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(installed(), old);
    EXPECT_FALSE(exists("modules"));
    EXPECT_TRUE(fs::exists(agentExecutable));
    EXPECT_EQ(readFile(dir_.path() / "w/file"), "a file of the host's");

    // The module's scripts are not run from such a place either.
    for (const std::string& place : {std::string(), std::string("/"), agentFolder}) {
        SCOPED_TRACE(place);
        EXPECT_EQ(probeModule(settings_, place), -1);
        EXPECT_EQ(uninstallModule(settings_, place), -1);
        EXPECT_THAT(statusMessage(), ::testing::StartsWith("refused installPath " + place + ": "));
    }
}

// A signature says who made a package, not where it may go: the system's own places,
// and what lies inside those the system owns whole, are refused before any step; a
// folder that holds other software's (/opt, /var, /usr/local) is refused itself,
// not what lies inside it. No package is served, so that an install that got past
// the refusals stops at its download and moves nothing.
TEST_F(InstallTest, TheSystemsPlacesAreRefusedBeforeAnyStep) {
    module_.uri = server_.url("/none");
    module_.md5 = md5Hex("none");
    const struct {
        std::string installPath;
        std::string reason;
    } refused[] = {
        {"/usr/local", "it is the system's folder /usr/local"},
        {"/usr", "it is the system's folder /usr"},
        {"/bin", "it is the system's folder /bin"},
        {"/sbin", "it is the system's folder /sbin"},
        {"/lib", "it is the system's folder /lib"},
        {"/lib32", "it is the system's folder /lib32"},
        {"/lib64", "it is the system's folder /lib64"},
        {"/libx32", "it is the system's folder /libx32"},
        {"/etc", "it is the system's folder /etc"},
        {"/boot", "it is the system's folder /boot"},
        {"/dev", "it is the system's folder /dev"},
        {"/proc", "it is the system's folder /proc"},
        {"/sys", "it is the system's folder /sys"},
        {"/run", "it is the system's folder /run"},
        {"/root", "it is the system's folder /root"},
        {"/var/lib/dpkg", "it is the system's folder /var/lib/dpkg"},
        {"/var/lib/apt", "it is the system's folder /var/lib/apt"},
        {"/var/lib/rpm", "it is the system's folder /var/lib/rpm"},
        {"/var/lib", "it is the system's folder /var/lib"},
        {"/var/cache", "it is the system's folder /var/cache"},
        {"/var/log", "it is the system's folder /var/log"},
        {"/var/spool", "it is the system's folder /var/spool"},
        {"/var/tmp", "it is the system's folder /var/tmp"},
        {"/var", "it is the system's folder /var"},
        {"/home", "it is the system's folder /home"},
        {"/opt", "it is the system's folder /opt"},
        {"/srv", "it is the system's folder /srv"},
        {"/tmp", "it is the system's folder /tmp"},
        {"/mnt", "it is the system's folder /mnt"},
        {"/media", "it is the system's folder /media"},
        // What the system owns whole, files and folders, in any spelling.
        {"/etc/passwd", "it lies inside the system's folder /etc"},
        {"/etc/shadow", "it lies inside the system's folder /etc"},
        {"/etc/sudoers", "it lies inside the system's folder /etc"},
        {"/etc/systemd/system", "it lies inside the system's folder /etc"},
        {"/usr/bin/sudo", "it lies inside the system's folder /usr"},
        {"/usr/share/x", "it lies inside the system's folder /usr"},
        {"/var/lib/dpkg/info", "it lies inside the system's folder /var/lib/dpkg"},
        {"/var/lib/apt/lists/x", "it lies inside the system's folder /var/lib/apt"},
        {"/root/.ssh", "it lies inside the system's folder /root"},
        {"/boot/grub", "it lies inside the system's folder /boot"},
        {"/run/x", "it lies inside the system's folder /run"},
        {"/opt/../etc/x", "it lies inside the system's folder /etc"},
        {"//usr//lib/./x/", "it lies inside the system's folder /usr"},
        {path("to-etc") + "/x", "it lies inside the system's folder /etc"},
        {path("to-etc"), "it is the system's folder /etc"},
    };
    fs::create_directory_symlink("/etc", dir_.path() / "to-etc");
    // A place that holds this test's own program (a tree under /tmp or /home, say) is
    // refused first for that: its backup would move the agent's folder.
    const fs::path agentFolder = fs::weakly_canonical(fs::path(platform::executablePath()).parent_path());
    const auto holdsTheAgent = [&](const std::string& place) {
        const fs::path folder = fs::weakly_canonical(place);
        const auto mismatch = std::mismatch(folder.begin(), folder.end(), agentFolder.begin(), agentFolder.end());
        return mismatch.first == folder.end();
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.installPath);
        fs::remove(dir_.path() / "logs/brimlock.log");
        module_.installPath = c.installPath;
        const std::string reason = holdsTheAgent(c.installPath) ? "it holds the agent's folder" : c.reason;
        const std::string text = "refused installPath " + c.installPath + ": " + reason + ".";

        EXPECT_EQ(installModule(settings_, module_), 1);
        EXPECT_EQ(statusMessage(), text);
        EXPECT_THAT(logEntries(), ElementsAre("ERROR " + text));
        EXPECT_EQ(probeModule(settings_, c.installPath), -1);
        EXPECT_EQ(uninstallModule(settings_, c.installPath), -1);
    }
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_TRUE(fs::is_regular_file("/etc/passwd"));

    // Inside a folder of other software's a module may live, as far as this check goes.
    for (const char* place : {"/usr/local/demo", "/var/lib/demo", "/var/log/demo", "/var/demo", "/opt/demo",
                              "/home/demo", "/srv/demo", "/mnt/demo"}) {
        SCOPED_TRACE(place);
        module_.installPath = place;
        installModule(settings_, module_);
        EXPECT_THAT(statusMessage(), Not(::testing::HasSubstr("the system's folder")));
    }
}

// Another spelling that only the system knows, a bind mount, is the same place: the
// system's places are compared by what the system opens, not by their text.
TEST_F(InstallTest, ABindMountOfASystemPlaceIsThatPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << errno;
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << errno;
    fs::create_directories(dir_.path() / "bound/etc");
    fs::create_directories(dir_.path() / "bound/all");
    ASSERT_EQ(mount("/etc", path("bound/etc").c_str(), nullptr, MS_BIND, nullptr), 0) << errno;
    ASSERT_EQ(mount("/", path("bound/all").c_str(), nullptr, MS_BIND, nullptr), 0) << errno;
    module_.uri = server_.url("/none");
    module_.md5 = md5Hex("none");
    const struct {
        std::string installPath;
        std::string reason;
    } cases[] = {
        {path("bound/etc"), "it is the system's folder /etc"},
        {path("bound/etc/shadow"), "it lies inside the system's folder /etc"},
        {path("bound/all/usr/share"), "it lies inside the system's folder /usr"},
        {path("bound/all/var/lib/dpkg/info"), "it lies inside the system's folder /var/lib/dpkg"},
        {path("bound/all/opt"), "it is the system's folder /opt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installPath);
        module_.installPath = c.installPath;
        EXPECT_EQ(installModule(settings_, module_), 1);
        EXPECT_EQ(statusMessage(), "refused installPath " + c.installPath + ": " + c.reason + ".");
    }
    EXPECT_TRUE(server_.requests().empty());
    umount2(path("bound/all").c_str(), MNT_DETACH);
    umount2(path("bound/etc").c_str(), MNT_DETACH);
}

// With installRoots set, a module lives strictly inside one of them, compared by
// what the system opens; the refusal names the roots as the setting gives them.
TEST_F(InstallTest, WithInstallRootsAnInstallPathOutsideThemIsRefused) {
    const std::string roots = path("mods") + ", " + path("later");
    settings_.installRoots = parseInstallRoots(roots + " ,");
    fs::create_directories(dir_.path() / "mods/inner");
    fs::create_directories(dir_.path() / "other");
    fs::create_directory_symlink(dir_.path() / "other", dir_.path() / "mods/to-other");
    fs::create_directory_symlink(dir_.path() / "mods", dir_.path() / "alias");
    const std::string outside = ": it lies outside installRoots " + roots + ".";
    const struct {
        std::string installPath;
        bool inside;
    } cases[] = {
        {path("mods/demo"), true},
        {path("mods/inner/demo"), true},
        {path("alias/demo"), true},  // the root under another name
        {path("later/demo"), true},  // a root that does not exist yet
        {path("mods"), false},       // a root itself: its backup would move every module
        {path("alias"), false},
        {path("later"), false},
        {path("modsx/demo"), false},  // a name that begins like a root's
        {path("mods/../other/demo"), false},
        {path("mods/to-other/demo"), false},
        {path("other"), false},
        {"/opt/demo", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installPath);
        const int32_t probe = probeModule(settings_, c.installPath);
        if (c.inside) {
            EXPECT_EQ(probe, 127);
        } else {
            EXPECT_EQ(probe, -1);
            EXPECT_EQ(statusMessage(), "refused installPath " + c.installPath + outside);
        }
    }

    // An install inside a root runs as ever; one outside moves and fetches nothing.
    module_.installPath = path("mods") + "\\demo";
    const std::string target = "'" + path("mods/demo") + "'";
    serve("#!/bin/sh\nmkdir -p " + target + "/admin\nprintf 'exit 1\\n' > " + target + "/admin/trystart.bat\n");
    EXPECT_EQ(installModule(settings_, module_), 0) << statusMessage();
    EXPECT_EQ(server_.requests().size(), 1u);
    const std::string old = oldModule();
    module_.installPath = path("opt") + "\\demo";
    EXPECT_EQ(installModule(settings_, module_), 1);
    EXPECT_EQ(statusMessage(), "refused installPath " + module_.installPath + outside);
    EXPECT_EQ(installed(), old);
    EXPECT_EQ(server_.requests().size(), 1u);

    // A root that is not an absolute path holds nothing, and widens nothing.
    settings_.installRoots = parseInstallRoots("mods");
    EXPECT_EQ(probeModule(settings_, path("mods/demo")), -1);
    EXPECT_EQ(statusMessage(), "refused installPath " + path("mods/demo") + ": it lies outside installRoots mods.");
}

// As root, the agent runs a module's scripts only from places no other user could
// have changed: every folder on the way root's and closed to others, a sticky
// folder open to all (/tmp) passed only through a child of root's.
TEST_F(InstallTest, AsRootPlacesAndScriptsThatOtherUsersCouldChangeAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "the checks apply to an agent running as root";
    const std::string opt = path("opt");
    const std::string demo = opt + "/demo";
    const std::string P = module_.installPath;
    enum Call { Install, Probe, Uninstall };
    auto nobodyOwns = [](const std::string& place) { ASSERT_EQ(0, lchown(place.c_str(), 65534, 65534)) << place; };
    auto mode = [](const std::string& place, int bits) { fs::permissions(place, fs::perms(bits)); };
    const struct {
        const char* label;
        std::function<void()> setUp;
        Call call;
        int result;
        std::string text;  // "" when the call goes ahead
    } cases[] = {
        {"a folder on the way owned by another user", [&] { nobodyOwns(opt); }, Install, 1,
         "refused installPath " + P + ": " + opt + " belongs to another user."},
        {"a folder on the way writable by others", [&] { mode(opt, 0777); }, Install, 1,
         "refused installPath " + P + ": " + opt + " can be written by other users."},
        {"a sticky folder open to all holding it directly", [&] { mode(opt, 01777); }, Install, 1,
         "refused installPath " + P + ": " + demo + " does not exist and another user may create it."},
        {"the module folder writable by its group",
         [&] {
             oldModule();
             mode(demo, 0775);
         },
         Install, 1, "refused installPath " + P + ": " + demo + " can be written by other users."},
        {"the module folder a link of another user's",
         [&] {
             fs::create_directory(dir_.path() / "elsewhere");
             fs::create_directory_symlink(dir_.path() / "elsewhere", demo);
             nobodyOwns(demo);
         },
         Install, 1, "refused installPath " + P + ": " + demo + " belongs to another user."},
        {"stop.bat owned by another user",
         [&] {
             oldModule();
             nobodyOwns(demo + "/admin/stop.bat");
         },
         Install, 3, "refused script " + P + "\\admin\\stop.bat: " + demo + "/admin/stop.bat belongs to another user."},
        {"trystart.bat writable by all",
         [&] {
             script("opt/demo/admin/trystart.bat", "echo trystart >> runs.txt\nexit 1");
             mode(demo + "/admin/trystart.bat", 0666);
         },
         Probe, -1,
         "refused script " + P + "\\admin\\trystart.bat: " + demo +
             "/admin/trystart.bat can be written by other users."},
        {"uninstall.bat in a folder writable by all",
         [&] {
             script("opt/demo/admin/uninstall.bat", "echo uninstall >> runs.txt");
             mode(demo + "/admin", 0777);
         },
         Uninstall, -1,
         "refused script " + P + "\\admin\\uninstall.bat: " + demo + "/admin can be written by other users."},
        // Its backup would free the name in a folder where anyone may create one.
        {"the module folder of root's in a sticky folder open to all",
         [&] {
             oldModule();
             mode(opt, 01777);
         },
         Install, 1, "refused installPath " + P + ": its folder " + opt + " can be written by other users."},
        {"trystart.bat of a module folder in a sticky folder open to all",
         [&] {
             script("opt/demo/admin/trystart.bat", "echo trystart >> runs.txt\nexit 1");
             mode(opt, 01777);
         },
         Probe, -1, "refused installPath " + P + ": its folder " + opt + " can be written by other users."},
        {"a folder of root's passed in a sticky folder open to all",
         [&] {
             script("opt/demo/admin/trystart.bat", "echo trystart >> runs.txt\nexit 1");
             mode(dir_.path().string(), 01777);
         },
         Probe, 1, ""},
    };
    serve(installer(0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir_.path() / "opt");
        fs::remove_all(dir_.path() / "elsewhere");
        fs::remove(dir_.path() / "runs.txt");
        fs::remove(dir_.path() / "logs/brimlock.log");
        fs::create_directory(dir_.path() / "opt");
        fs::permissions(dir_.path(), fs::perms(0700));
        c.setUp();
        const std::string before = installed();
        int result = 0;
        if (c.call == Install) result = installModule(settings_, module_);
        if (c.call == Probe) result = probeModule(settings_, P);
        if (c.call == Uninstall) result = uninstallModule(settings_, P);
        EXPECT_EQ(result, c.result);
        if (c.text.empty()) {
            EXPECT_THAT(runs(), ElementsAre("trystart"));
            continue;
        }
        EXPECT_EQ(statusMessage(), c.text);
        EXPECT_THAT(logEntries(), Contains("ERROR " + c.text));
        EXPECT_TRUE(runs().empty()) << "a script ran";
        EXPECT_EQ(installed(), before);
    }
}

// A module of root's directly in a folder open to all, as /tmp/m: the backup frees
// its name, and another local user who makes it first (with a link where the
// installer writes) would have the installer, as root, write through the link.
TEST_F(InstallTest, AModuleWhoseNameAnotherUserCanTakeWhileItIsMovedIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::permissions(dir_.path() / "opt", fs::perms(01777));
    const std::string old = oldModule();
    dir_.write("secret.txt", "root's own");
    fs::permissions(dir_.path() / "secret.txt", fs::perms(0600));
    serve(installer(0));
    probes({1, 1, 1, 1, 1});
    const std::string demo = path("opt") + "/demo";
    // The other user's move, at the moment the name is free (the backup is made).
    settings_.onInstallStep = [&](const ModuleInfo&, int step) {
        if (step != 5) return;
        const std::string take = "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c 'mkdir -p " + demo +
                                 "/admin && ln -s " + path("secret.txt") + " " + demo + "/admin/trystart.bat'";
        ASSERT_EQ(0, std::system(take.c_str()));
    };
    const std::string refused = "refused installPath " + module_.installPath + ": its folder " + path("opt") +
                                " can be written by other users.";

    EXPECT_EQ(installModule(settings_, module_), 1);
    EXPECT_EQ(statusMessage(), refused);
    EXPECT_EQ(readFile(dir_.path() / "secret.txt"), "root's own");
    EXPECT_EQ(installed(), old);
    EXPECT_FALSE(exists("runs.txt"));
    EXPECT_TRUE(server_.requests().empty());
}

// Another local user plants a stop script where the module is yet to be made, in a
// folder open to all, as under /tmp: the agent refuses the place before and after.
TEST_F(InstallTest, AScriptAnotherUserPlantsIsNeverRunAsRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::permissions(dir_.path() / "opt", fs::perms(01777));
    serve(installer(0));
    probes({1, 1, 1, 1, 1});
    const std::string demo = path("opt") + "/demo";
    const std::string refusedBefore = "refused installPath " + module_.installPath + ": " + demo +
                                      " does not exist and another user may create it.";
    EXPECT_EQ(installModule(settings_, module_), 1);
    EXPECT_EQ(statusMessage(), refusedBefore);

    const std::string plant = "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c 'mkdir -p " + demo +
                              "/admin && echo \"echo planted >> " + path("runs.txt") + "\" > " + demo +
                              "/admin/stop.bat'";
    ASSERT_EQ(0, std::system(plant.c_str()));
    for (const bool probe : {false, true}) {
        SCOPED_TRACE(probe ? "probe" : "install");
        EXPECT_EQ(probe ? probeModule(settings_, module_.installPath) : installModule(settings_, module_),
                  probe ? -1 : 1);
        EXPECT_EQ(statusMessage(),
                  "refused installPath " + module_.installPath + ": " + demo + " belongs to another user.");
    }
    EXPECT_FALSE(exists("runs.txt"));
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(InstallTest, OnlyTheAgentsOwnEntriesInItsFolderAreRefused) {
    const std::string executable = platform::executablePath();
    const std::string agent = fs::path(executable).parent_path().string();
    const std::string executableName = fs::path(executable).filename().string();
    const std::string restored = executableName + ".restore";
    const std::string staged = executableName + ".new";
    const std::string swapped = executableName + ".old";
    const struct {
        std::string place;  // below the agent's folder
        const char* entry;  // the entry named in the refusal; null: not refused
    } cases[] = {
        {"\\etc", "etc"},
        {"/etc/x", "etc"},
        {"\\logs\\old", "logs"},
        {"\\modules\\demo", "modules"},
        {"/journal", "journal"},
        {"/installer.exe", "installer.exe"},
        {"/status.json", "status.json"},
        {"/status.json.tmp", "status.json.tmp"},
        {"/agent.lock/x", "agent.lock"},
        {"/" + executableName, executableName.c_str()},
        // The names an update and its rollback give the executable for a while.
        {"/" + restored, restored.c_str()},
        {"/" + staged + "/x", staged.c_str()},
        {"/" + swapped, swapped.c_str()},
        {"/" + executableName + ".older", nullptr},
        {"/apps/x", nullptr},
        {"/etcetera", nullptr},
        {"/modules.old", nullptr},
        {"/apps/etc", nullptr},
    };
    for (const auto& c : cases) {
        const std::string installPath = agent + c.place;
        SCOPED_TRACE(installPath);
        fs::remove(dir_.path() / "logs/brimlock.log");
        setStatusMessage("");
        if (c.entry == nullptr) {
            // Such a place is like any other: its scripts run (here there are none).
            EXPECT_EQ(probeModule(settings_, installPath), 127);
            EXPECT_EQ(uninstallModule(settings_, installPath), 127);
            EXPECT_THAT(logEntries(), Not(Contains(::testing::HasSubstr("refused installPath"))));
        } else {
            const std::string text = "refused installPath " + installPath + ": it is the agent's own entry " + c.entry +
                                     " or inside it.";
            EXPECT_EQ(installModule(settings_, {0, 0, 0, "demo", installPath, "", ""}), 1);
            EXPECT_EQ(statusMessage(), text);
            EXPECT_THAT(logEntries(), ElementsAre("ERROR " + text));
            EXPECT_EQ(probeModule(settings_, installPath), -1);
        }
    }
}

TEST_F(InstallTest, AnInstallThatWouldMoveOrRemoveAnotherModulesDirectoryIsRefused) {
    fs::create_directories(dir_.path() / "w2/a/b");
    fs::create_directories(dir_.path() / "w/y.BRIMLOCK");
    fs::create_symlink(dir_.path() / "w2/a", dir_.path() / "w/link");
    const auto place = [this](int32_t moduleId, const std::string& relative) {
        return ModulePlace{moduleId, platform::normalisedAbsolutePath(path(relative))};
    };
    const struct {
        std::string installPath;  // of module 9, below the agent directory
        ModulePlace other;
        std::string reason;  // empty: not refused
    } cases[] = {
        {"w/y", place(1, "w/y.BRIMLOCK"), "its backup is or holds the installPath of module 1"},
        {"w/y", place(1, "w/y.BRIMLOCK.discarded/q"), "its backup is or holds the installPath of module 1"},
        {"w2/a", place(1, "w2/a/b"), "it holds the installPath of module 1"},
        {"w2/a/b", place(1, "w2/a"), "it lies inside the installPath of module 1"},
        {"w2/a\\", place(1, "w2/a"), "it is the installPath of module 1"},
        {"w/link/b", place(1, "w2/a/b"), "it is the installPath of module 1"},
        {"w/q.BRIMLOCK/x", place(1, "w/q"), "it lies inside the backup of module 1"},
        {"w/q.BRIMLOCK.discarded/x", place(1, "w/q"), "it lies inside the backup of module 1"},
        // The same module moved or installed again; neighbours that only share a prefix.
        {"w2/a", place(9, "w2/a/b"), ""},
        {"w2/a", place(1, "w2/ab"), ""},
        {"w2/a", place(1, "w2/a.BRIMLOCKS"), ""},
        {"w2/a.old", place(1, "w2/a"), ""},
        {"w2/a", ModulePlace{1, "/"}, ""},
        {"w2/a", ModulePlace{1, ""}, ""},
    };
    const std::string old = oldModule();
    serve(installer(0));
    for (const auto& c : cases) {
        const ModuleInfo module{9, 1, 0, "demo", path(c.installPath), module_.uri, module_.md5};
        SCOPED_TRACE(module.installPath + " beside " + c.other.path);
        fs::remove(dir_.path() / "logs/brimlock.log");
        if (c.reason.empty()) {
            EXPECT_FALSE(refuseOverlappingInstallPath(module, {c.other}));
            EXPECT_THAT(logEntries(), ElementsAre());
            continue;
        }
        const std::string text = "refused installPath " + module.installPath + ": " + c.reason + ".";
        EXPECT_EQ(installModule(settings_, module, std::vector<ModulePlace>{place(2, "w/else"), c.other}), 1);
        EXPECT_EQ(statusMessage(), text);
        EXPECT_THAT(logEntries(), ElementsAre("ERROR " + text));
    }
    // Nothing was fetched, run or moved.
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(installed(), old);
    EXPECT_TRUE(fs::is_directory(dir_.path() / "w2/a/b"));
    EXPECT_TRUE(fs::is_directory(dir_.path() / "w/y.BRIMLOCK"));
}
