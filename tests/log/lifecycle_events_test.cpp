// The kinds of lifecycle events: ids fixed and distinct, the journal catalog that
// the Debian package ships names each with its meaning (and journalctl reads it),
// and the fields an entry carries.

#include "log/lifecycle_events.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

std::string catalogText() {
    std::ifstream in(BRIMLOCK_JOURNAL_CATALOG);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LifecycleEventsTest, EachKindHasItsOwnIdsInTheEnumsOrder) {
    std::set<std::string> messageIds;
    std::set<uint32_t> eventIds;
    std::set<std::string> outcomes;
    for (size_t i = 0; i < lifecycleKinds().size(); ++i) {
        const LifecycleKind& kind = lifecycleKinds()[i];
        SCOPED_TRACE(kind.outcome);
        EXPECT_EQ(static_cast<size_t>(kind.kind), i);
        const std::string id = kind.messageId;
        EXPECT_EQ(32u, id.size());
        EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789abcdef"));
        EXPECT_TRUE(messageIds.insert(kind.messageId).second);
        EXPECT_TRUE(eventIds.insert(kind.eventId).second);
        EXPECT_TRUE(outcomes.insert(kind.outcome).second);
        EXPECT_TRUE(kind.priority == 3 || kind.priority == 4 || kind.priority == 6);
    }
}

TEST(LifecycleEventsTest, TheJournalCatalogExplainsEveryKindAndNoOther) {
    // "-- <id>" opens an entry; its text runs to the next one.
    std::map<std::string, std::string> entries;
    std::istringstream lines(catalogText());
    std::string line;
    std::string current;
    while (std::getline(lines, line)) {
        if (line.rfind("-- ", 0) == 0) {
            current = line.substr(3);
            EXPECT_TRUE(entries.emplace(current, "").second) << "twice: " << current;
        } else if (!current.empty()) {
            entries[current] += line + "\n";
        }
    }
    ASSERT_EQ(lifecycleKinds().size(), entries.size());
    for (const LifecycleKind& kind : lifecycleKinds()) {
        SCOPED_TRACE(kind.outcome);
        ASSERT_EQ(1u, entries.count(kind.messageId));
        EXPECT_NE(std::string::npos, entries[kind.messageId].find("Subject: "));
        EXPECT_NE(std::string::npos, entries[kind.messageId].find(kind.meaning));
    }
    // journalctl itself compiles the catalog and lists every id.
    if (runCommand("command -v journalctl >/dev/null").status != 0) GTEST_SKIP() << "no journalctl here";
    TempDir root;
    const std::filesystem::path folder = root.path() / "usr/lib/systemd/catalog";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(BRIMLOCK_JOURNAL_CATALOG, folder / "brimlock-agent.catalog");
    const std::string r = shellQuote(root.path().string());
    ASSERT_EQ(0, runCommand("journalctl --root=" + r + " --update-catalog 2>&1").status);
    const CommandRun listed = runCommand("journalctl --root=" + r + " --list-catalog 2>&1");
    for (const LifecycleKind& kind : lifecycleKinds()) {
        EXPECT_NE(std::string::npos, listed.out.find(kind.messageId)) << listed.out;
    }
}

TEST(LifecycleEventsTest, AnEntryCarriesTheFieldsThatAreKnown) {
    LifecycleFields fields;
    fields.moduleId = 101;
    fields.module = "sample \"one\"\nline";
    fields.status = 5;
    using Fields = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ((Fields{{"BRIMLOCK_MODULE_ID", "101"},
                      {"BRIMLOCK_MODULE", "sample \"one\"\nline"},
                      {"BRIMLOCK_STATUS", "5"},
                      {"BRIMLOCK_OUTCOME", "rolled_back"}}),
              systemLogFields(Lifecycle::ModuleRolledBack, fields));
    LifecycleFields update;
    update.version = "1.0.2";
    update.previousVersion = "1.0.1";
    EXPECT_EQ((Fields{{"BRIMLOCK_OUTCOME", "update_committed"},
                      {"BRIMLOCK_VERSION", "1.0.2"},
                      {"BRIMLOCK_PREVIOUS_VERSION", "1.0.1"}}),
              systemLogFields(Lifecycle::AgentUpdateCommitted, update));
    EXPECT_EQ(Lifecycle::ModuleInstalled, installOutcome(0));
    for (int step : {1, 2, 3, 4}) EXPECT_EQ(Lifecycle::ModuleInstallFailed, installOutcome(step));
    for (int step : {5, 6}) EXPECT_EQ(Lifecycle::ModuleRolledBack, installOutcome(step));
}

}  // namespace
