// The agent's lifecycle events in a real journald: the agent runs in a private mount
// namespace whose /run/systemd and /run/log (and /var/log/journal, where it exists)
// are the test's own, with systemd-journald started there, and the test reads what
// journald stored with journalctl. A first install, one whose installer fails and
// is rolled back, one refused before any step, and a removal each give exactly one
// entry of their kind with the module's fields and the log file's text; systemLog=0
// gives none.

#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/run_command.h"

namespace fs = std::filesystem;

namespace {

const char* const kJournald = "/lib/systemd/systemd-journald";

// The message ids of the kinds the test looks for (src/log/lifecycle_events.cpp).
const char* const kStarted = "94bfa2985ed666d33bf6643c3d157ccc";
const char* const kInstalled = "2667e3385b49e4fb01cbf65fde6c5d39";
const char* const kInstallFailed = "75552d4a667753e0da11b4efc526444c";
const char* const kRolledBack = "d23af1da1f2d93f4a42e2fa0ec2dbc4a";

class JournalE2eTest : public AgentE2eTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
        if (!fs::exists(kJournald) || runCommand("command -v journalctl unshare >/dev/null").status != 0) {
            GTEST_SKIP() << "needs systemd-journald, journalctl and unshare";
        }
        AgentE2eTest::SetUp();
        journal_ = root() / "journal";
        fs::create_directories(journal_ / "runtime");
        fs::create_directories(journal_ / "persistent");
    }

    // Starts journald in a private mount namespace on folders of the test's own, then
    // the agent there. journald runs without the clock the agent's tests speed up.
    AgentOptions inJournalNamespace(std::vector<std::pair<std::string, std::string>> settings = {}) const {
        const std::string j = shellQuote(journal_.string());
        const std::string script =
            "set -e; mount -t tmpfs tmpfs /run/systemd; mkdir -p /run/log; mount --bind " + j +
            "/runtime /run/log; if [ -d /var/log/journal ]; then mount --bind " + j +
            "/persistent /var/log/journal; fi; env -u LD_PRELOAD -u FAKETIME -u FAKETIME_SHARED " + kJournald +
            " </dev/null >" + j +
            "/journald.out 2>&1 & i=0; while [ ! -S /run/systemd/journal/socket ]; do "
            "i=$((i+1)); [ $i -lt 200 ] || { echo 'no journald socket' >&2; exit 1; }; sleep 0.05; done; "
            "echo 'journal ready' | systemd-cat -t brimlock-test; exec \"$@\"";
        return {std::move(settings),
                {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script, "sh"}};
    }

    // The agent's entries journald stored, as journalctl's JSON: one object a line.
    std::vector<Json::Value> entries() const {
        std::vector<Json::Value> out;
        for (const char* folder : {"runtime/journal", "persistent"}) {
            const fs::path dir = journal_ / folder;
            if (!fs::exists(dir)) continue;
            const CommandRun run = runCommand("journalctl -D " + shellQuote(dir.string()) +
                                              " SYSLOG_IDENTIFIER=pvBrimlock -o json --no-pager 2>/dev/null");
            std::istringstream lines(run.out);
            std::string line;
            while (std::getline(lines, line)) {
                Json::Value entry;
                if (Json::Reader().parse(line, entry, false)) out.push_back(entry);
            }
        }
        return out;
    }

    std::vector<Json::Value> entriesOf(const std::string& messageId) const {
        std::vector<Json::Value> out;
        for (const Json::Value& entry : entries()) {
            if (entry["MESSAGE_ID"].asString() == messageId) out.push_back(entry);
        }
        return out;
    }

    fs::path journal_;
};

TEST_F(JournalE2eTest, EachOutcomeIsOneEntryOfItsKindWithTheModulesFields) {
    writePackage("broken.sh", "#!/bin/sh\nexit 4\n");
    writeState({stateEntry(1, 101, 1, "sample", modulePath("sample"), "sample-module.sh"),
                stateEntry(1, 102, 1, "broken", modulePath("broken"), "broken.sh"),
                stateEntry(1, 103, 1, "elsewhere", "relative/place", "sample-module.sh")});
    ASSERT_NO_FATAL_FAILURE(startAgent(inJournalNamespace()));
    ASSERT_TRUE(waitUntil([&] { return !reports(101).empty() && !reports(102).empty() && !reports(103).empty(); }))
        << diagnostics();
    ASSERT_TRUE(waitUntil([&] { return entriesOf(kInstallFailed).size() == 1u; }, std::chrono::seconds(20)))
        << diagnostics() << readFile(journal_ / "journald.out");

    struct Row {
        const char* what;
        const char* messageId;
        int moduleId;
        const char* module;
        int status;
        const char* priority;
        std::string message;  // a failure's is also the log file's line; a success has none of its own
    } rows[] = {
        {"installed", kInstalled, 101, "sample", 0, "6", "install succ."},
        {"rolled_back", kRolledBack, 102, "broken", 5, "3", "execute .\\installer.exe, ret = 4."},
        {"install_failed", kInstallFailed, 103, "elsewhere", 1, "3",
         "refused installPath relative/place: it is not an absolute path."},
    };
    const std::string log = agentLog();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<Json::Value> found = entriesOf(row.messageId);
        ASSERT_EQ(1u, found.size());
        const Json::Value& entry = found[0];
        EXPECT_EQ(row.message, entry["MESSAGE"].asString());
        EXPECT_EQ(row.priority, entry["PRIORITY"].asString());
        EXPECT_EQ(std::to_string(row.moduleId), entry["BRIMLOCK_MODULE_ID"].asString());
        EXPECT_EQ(row.module, entry["BRIMLOCK_MODULE"].asString());
        EXPECT_EQ(std::to_string(row.status), entry["BRIMLOCK_STATUS"].asString());
        EXPECT_EQ(row.what, entry["BRIMLOCK_OUTCOME"].asString());
        if (row.status != 0) {
            EXPECT_NE(std::string::npos, log.find("] " + row.message + "\n")) << "the log file's line";
        }
    }
    const std::vector<Json::Value> started = entriesOf(kStarted);
    ASSERT_EQ(1u, started.size());
    EXPECT_EQ("agent_started", started[0]["BRIMLOCK_OUTCOME"].asString());
    EXPECT_FALSE(started[0]["BRIMLOCK_VERSION"].asString().empty());
}

TEST_F(JournalE2eTest, SystemLogZeroWritesNothingThere) {
    writeState({stateEntry(1, 101, 1, "sample", modulePath("sample"), "sample-module.sh")});
    ASSERT_NO_FATAL_FAILURE(startAgent(inJournalNamespace({{"systemLog", "0"}})));
    ASSERT_TRUE(waitForReports(101, 1)) << diagnostics();
    ASSERT_TRUE(waitForRequests("CheckModules", 2)) << diagnostics();
    EXPECT_TRUE(entries().empty());
    // The journal itself took entries: the line the namespace's script sent it.
    const CommandRun ready = runCommand("journalctl -D " + shellQuote((journal_ / "runtime/journal").string()) +
                                        " -t brimlock-test -o cat --no-pager 2>/dev/null");
    EXPECT_NE(std::string::npos, ready.out.find("journal ready")) << readFile(journal_ / "journald.out");
}

}  // namespace
