// The update's record: what it takes, and that no record it leaves blocks the
// next update.

#include "update/update_record.h"

#include <gtest/gtest.h>

#include <string>

#include "deploy/deploy_fixture.h"
#include "platform/files.h"
#include "update/known_good.h"

namespace {

class UpdateJournalTest : public DeployTest {
protected:
    static UpdateRecord reported(const std::string& md5) {
        UpdateRecord record;
        record.state = UpdateState::Reported;
        record.fileId = 13;
        record.md5 = md5;
        record.installPath = "/opt/update";
        return record;
    }
};

// An installPath of 68 KiB ("<folder>/agentupd" and 34,000 "/."): refused before
// anything is written, and a record that long is never written over a good one.
TEST_F(UpdateJournalTest, AnEntryTooLongForTheRecordLeavesTheRecordReadable) {
    std::string longPath = path("agentupd");
    for (int i = 0; i < 34000; ++i) longPath += "/.";
    UpdateRecord next = reported("fedcba9876543210fedcba9876543210");
    next.state = UpdateState::Prepared;
    next.installPath = longPath;
    EXPECT_EQ("update refused: the entry's installPath is longer than 4096 bytes.", updateTextRefusal(next));
    next.installPath.resize(kLongestUpdateText);
    EXPECT_EQ("", updateTextRefusal(next));

    ASSERT_TRUE(writeUpdateRecord(reported("0123456789abcdef0123456789abcdef")));
    next.installPath = longPath;
    EXPECT_FALSE(writeUpdateRecord(next));
    EXPECT_FALSE(writeNewUpdateRecord(next));
    const std::optional<UpdateRecord> after = readUpdateRecord();
    ASSERT_TRUE(after.has_value()) << "the record cannot be read: every later update is refused";
    EXPECT_EQ("0123456789abcdef0123456789abcdef", after->md5);
    EXPECT_EQ(UpdateState::Reported, after->state);
}

TEST_F(UpdateJournalTest, ANewRecordReadsBackWithEveryTextAsWritten) {
    UpdateRecord record = reported("0123456789abcdef0123456789abcdef");
    record.state = UpdateState::Prepared;
    record.installPath = "C:\\update\\line\nend\\";
    record.failure = "a\\nb\r";
    ASSERT_TRUE(writeNewUpdateRecord(record));
    const std::optional<UpdateRecord> back = readUpdateRecord();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(record.installPath, back->installPath);
    EXPECT_EQ(record.failure, back->failure);
}

}  // namespace
