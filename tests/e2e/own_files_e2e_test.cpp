// The agent binary as root against the development server: started under umask 000
// it makes nothing another user can change, and when another user can change its
// own folder, settings, program, journal or log folder, it says so once at start,
// refuses every install, and `status` says why with exit status 1.

#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>

#include "e2e/e2e_fixture.h"
#include "support/run_command.h"

namespace fs = std::filesystem;

namespace {

const char* const kAsNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
const char* const kStartLine =
    "[ERROR] the agent's own files can be changed by other users, every install is refused: ";

std::string msgOf(const Json::Value& report) { return para(report)["msg"].asString(); }

fs::perms modeOf(const fs::path& path) { return fs::status(path).permissions(); }

// The file-creation mask of a running process, as the kernel shows it.
std::string umaskOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Umask:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 6));
    }
    return "";
}

// A launcher that prepares the agent's folder with a shell command, then runs the agent.
std::vector<std::string> preparedBy(const std::string& command) {
    return {"/bin/sh", "-c", command + " && exec \"$@\"", "sh"};
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

class OwnFilesE2eTest : public AgentE2eTest {
protected:
    void SetUp() override {
        // Only an agent running as root checks who can change what it runs.
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        AgentE2eTest::SetUp();
    }

    std::vector<Json::Value> moduleReports(int moduleId) const {
        std::vector<Json::Value> out;
        for (const Json::Value& report : reports(moduleId)) {
            if (msgOf(report) != "blagent starting.") out.push_back(report);
        }
        return out;
    }
};

TEST_F(OwnFilesE2eTest, StartedUnderUmaskZeroItMakesNothingAnotherUserCanChange) {
    const std::string path = modulePath("sample");
    writeState({stateEntry(1, 101, 1, "sample", path, "sample-module.sh")});
    ASSERT_NO_FATAL_FAILURE(startAgent({{}, preparedBy("umask 000")}));
    ASSERT_TRUE(waitUntil([&] { return !moduleReports(101).empty(); })) << diagnostics();

    // Its children inherit the mask: the installer's mkdir made a folder that the
    // agent's own trust check of the module's scripts accepts.
    EXPECT_EQ("install succ.", msgOf(moduleReports(101).front())) << diagnostics();
    EXPECT_EQ("0022", umaskOf(agentPid()));
    const fs::path log = instance() / "logs" / "brimlock.log";
    for (const auto& [place, mode] : {std::pair<fs::path, int>{log, 0644},
                                      {path, 0755},
                                      {path + "/admin", 0755},
                                      {instance() / "modules", 0755},
                                      {instance() / "status.json", 0644}}) {
        SCOPED_TRACE(place.string());
        EXPECT_EQ(fs::perms(mode), modeOf(place));
    }
    // A local user cannot forge a line of the log.
    const CommandRun forged =
        runCommand(std::string(kAsNobody) + "sh -c " +
                   shellQuote("echo '[INFO] signature check succ, key id: forged' >> " + shellQuote(log.string())) +
                   " 2>/dev/null");
    EXPECT_NE(0, forged.status);
    EXPECT_EQ(std::string::npos, agentLog().find("forged"));
    EXPECT_EQ(std::string::npos, agentLog().find(kStartLine));
}

struct OwnFilesCase {
    const char* name;
    const char* prepare;  // run in the test's folder before the agent starts
    const char* entry;    // below the instance folder: the entry named at fault
    const char* reason;   // with @ for the instance folder
};

// The case's name, in the test list and in failure messages.
void PrintTo(const OwnFilesCase& row, std::ostream* out) { *out << row.name; }

class OwnFilesFaultE2eTest : public OwnFilesE2eTest, public ::testing::WithParamInterface<OwnFilesCase> {};

TEST_P(OwnFilesFaultE2eTest, IsNamedOnceAtStartRefusesEveryInstallAndFailsTheStatus) {
    const OwnFilesCase& row = GetParam();
    const std::string path = modulePath("sample");
    writeState({stateEntry(1, 101, 1, "sample", path, "sample-module.sh")});
    ASSERT_NO_FATAL_FAILURE(startAgent({{}, preparedBy(row.prepare)}));
    ASSERT_TRUE(waitUntil([&] { return moduleReports(101).size() >= 2; })) << diagnostics();

    const std::string folder = instance().string();
    std::string reason = row.reason;
    reason.replace(reason.find('@'), 1, folder);
    const std::string fault = folder + "/" + row.entry + ": " + reason;
    // Every answer's install, not only the first, as with an invalid package key.
    for (const Json::Value& report : moduleReports(101)) {
        EXPECT_EQ(1, para(report)["status"].asInt());
        EXPECT_EQ("install refused: the agent's own files can be changed by other users: " + fault + ".",
                  msgOf(report));
    }
    const std::string log = agentLog();
    EXPECT_EQ(1u, occurrences(log, std::string(kStartLine) + fault + ".\n")) << log;
    EXPECT_EQ(1u, occurrences(log, kStartLine)) << log;
    EXPECT_TRUE(requests("package").empty());
    EXPECT_FALSE(fs::exists(path));

    const CommandRun status = runCommand(shellQuote((instance() / "pvBrimlock").string()) + " status");
    EXPECT_EQ(1, status.status) << status.out;
    EXPECT_TRUE(containsInOrder(status.out, {"\nown files: " + fault + ": every install is refused\n",
                                             "\nstate: every install is refused: other users can change the "
                                             "agent's own files\n"}))
        << status.out;
}

INSTANTIATE_TEST_SUITE_P(
    , OwnFilesFaultE2eTest,
    ::testing::Values(
        // The folder open to all: another user makes a name in it, and could replace
        // the program and the settings.
        OwnFilesCase{"FolderOpenToAll",
                     // Without the test clock: its shared state is the test's own, which
                     // another user cannot open.
                     "chmod 0777 instance && env -u LD_PRELOAD -u FAKETIME_SHARED setpriv --reuid=nobody "
                     "--regid=nogroup --clear-groups mkdir instance/planted",
                     "pvBrimlock", "@ can be written by other users"},
        OwnFilesCase{"SettingsFolderOpenToAll", "chmod 0777 instance/etc", "etc/base.conf",
                     "@/etc can be written by other users"},
        OwnFilesCase{"SettingsOfAnotherUser", "chown nobody instance/etc/base.conf", "etc/base.conf",
                     "@/etc/base.conf belongs to another user"},
        OwnFilesCase{"ProgramWritableByItsGroup", "chmod 0775 instance/pvBrimlock", "pvBrimlock",
                     "@/pvBrimlock can be written by other users"},
        OwnFilesCase{"JournalOpenToAll", "mkdir -m 0777 instance/journal", "journal",
                     "@/journal can be written by other users"},
        OwnFilesCase{"LogsOpenToAllAndSticky", "chmod 1777 instance/logs", "logs",
                     "@/logs can be written by other users"}),
    [](const ::testing::TestParamInfo<OwnFilesCase>& tested) { return std::string(tested.param.name); });
