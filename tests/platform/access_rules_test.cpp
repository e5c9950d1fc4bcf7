// The rule behind the Windows trust check, on descriptions of owners and access
// lists as Windows ships them and as other users could leave them.
#include <gtest/gtest.h>

#include "platform/access_rules.h"

namespace {

using platform::AccessDescription;
using platform::AccessEntry;
using platform::AccessVerdict;

const char* const kSystem = "S-1-5-18";
const char* const kAdministrators = "S-1-5-32-544";
const char* const kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
const char* const kUsers = "S-1-5-32-545";
const char* const kAuthenticatedUsers = "S-1-5-11";
const char* const kEveryone = "S-1-1-0";
const char* const kCreatorOwner = "S-1-3-0";
const char* const kOwnerRights = "S-1-3-4";
const char* const kSomeUser = "S-1-5-21-1-2-3-1001";
const char* const kAgentUser = "S-1-5-21-1-2-3-1002";

constexpr uint32_t kFullControl = 0x1f01ff;
constexpr uint32_t kReadAndRun = 0x1200a9;
constexpr uint32_t kModify = 0x1301bf;

AccessEntry allow(const char* sid, uint32_t mask, bool inheritOnly = false) { return {true, inheritOnly, sid, mask}; }
AccessEntry deny(const char* sid, uint32_t mask) { return {false, false, sid, mask}; }

// SYSTEM's and the Administrators' full control, and `more`.
std::vector<AccessEntry> with(std::vector<AccessEntry> more) {
    std::vector<AccessEntry> entries = {allow(kSystem, kFullControl), allow(kAdministrators, kFullControl)};
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

// C:\: every user may add folders (and has Modify on what they make).
AccessDescription driveRoot() {
    return {kSystem, true,
            with({allow(kUsers, kReadAndRun), allow(kAuthenticatedUsers, kModify, true),
                  allow(kAuthenticatedUsers, platform::kFileAppendData)})};
}

// C:\ProgramData: users may add files and folders, which their creator owns.
AccessDescription programData() {
    return {kSystem, true,
            with({allow(kCreatorOwner, kFullControl, true), allow(kUsers, kReadAndRun), allow(kUsers, 0x116)})};
}

AccessDescription programFiles() { return {kTrustedInstaller, true, with({allow(kUsers, kReadAndRun)})}; }

// What the agent makes (createDirectory).
AccessDescription agentFolder() {
    return {kSystem, true, with({allow(kOwnerRights, kFullControl), allow(kUsers, kReadAndRun)})};
}

TEST(AccessRulesTest, OwnersAndListsAsWindowsShipsThemAndAsUsersLeaveThem) {
    struct Row {
        const char* name;
        AccessDescription access;
        bool folder;
        AccessVerdict verdict;
    };
    const Row rows[] = {
        {"C:\\", driveRoot(), true, AccessVerdict::CreateOnly},
        {"C:\\ProgramData", programData(), true, AccessVerdict::CreateOnly},
        {"C:\\Program Files", programFiles(), true, AccessVerdict::Closed},
        {"the agent's own folder", agentFolder(), true, AccessVerdict::Closed},
        {"made by the agent's own user",
         {kAgentUser, true, with({allow(kAgentUser, kFullControl)})},
         true,
         AccessVerdict::Closed},
        {"made by another user",
         {kSomeUser, true, with({allow(kSomeUser, kFullControl)})},
         true,
         AccessVerdict::OwnedByOther},
        {"made by an administrator under C:\\, Modify inherited",
         {kAdministrators, true, with({allow(kAuthenticatedUsers, kModify)})},
         true,
         AccessVerdict::WritableByOthers},
        {"no access list", {kSystem, false, {}}, true, AccessVerdict::WritableByOthers},
        {"users may add a file: a folder",
         {kSystem, true, with({allow(kUsers, platform::kFileWriteData)})},
         true,
         AccessVerdict::CreateOnly},
        {"users may write: a file",
         {kSystem, true, with({allow(kUsers, platform::kFileWriteData)})},
         false,
         AccessVerdict::WritableByOthers},
        {"users may append: a file",
         {kSystem, true, with({allow(kUsers, platform::kFileAppendData)})},
         false,
         AccessVerdict::WritableByOthers},
        {"generic write: a folder",
         {kSystem, true, with({allow(kEveryone, platform::kGenericWrite)})},
         true,
         AccessVerdict::CreateOnly},
        {"generic all",
         {kSystem, true, with({allow(kEveryone, platform::kGenericAll)})},
         false,
         AccessVerdict::WritableByOthers},
        {"users may remove entries",
         {kSystem, true, with({allow(kUsers, platform::kFileDeleteChild)})},
         true,
         AccessVerdict::WritableByOthers},
        {"users may delete it",
         {kSystem, true, with({allow(kUsers, platform::kAccessDelete)})},
         false,
         AccessVerdict::WritableByOthers},
        {"users may change its rights",
         {kSystem, true, with({allow(kUsers, platform::kWriteDac)})},
         false,
         AccessVerdict::WritableByOthers},
        {"users may take it",
         {kSystem, true, with({allow(kUsers, platform::kWriteOwner)})},
         false,
         AccessVerdict::WritableByOthers},
        {"a denial does not offset another SID's grant",
         {kSystem, true, with({deny(kEveryone, kFullControl), allow(kUsers, kModify)})},
         false,
         AccessVerdict::WritableByOthers},
        {"a grant for what is made inside only",
         {kSystem, true, with({allow(kEveryone, kFullControl, true)})},
         true,
         AccessVerdict::Closed},
        {"an entry whose SID could not be read",
         {kSystem, true, with({allow("", platform::kWriteDac)})},
         false,
         AccessVerdict::WritableByOthers},
        {"read and run for everyone",
         {kSystem, true, with({allow(kEveryone, kReadAndRun)})},
         false,
         AccessVerdict::Closed},
    };
    std::vector<std::string> trusted = platform::systemAccounts();
    trusted.push_back(kAgentUser);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.verdict, platform::judgeAccess(row.access, trusted, row.folder));
    }
}

// Whole paths, each part judged as above: a folder others may add names to may be
// passed through, but not hold the place, which the agent moves away (a backup)
// and whose name another user could then take.
TEST(AccessRulesTest, APathIsRefusedWhereOthersMayTakeTheNameOfThePlace) {
    const AccessDescription root = driveRoot();
    const AccessDescription data = programData();
    const AccessDescription files = programFiles();
    const AccessDescription closed = agentFolder();
    const AccessDescription other = {kSomeUser, true, with({allow(kSomeUser, kFullControl)})};
    const AccessDescription modify = {kSystem, true, with({allow(kAuthenticatedUsers, kModify)})};
    struct Row {
        const char* path;
        std::vector<const AccessDescription*> parts;  // root first; nullptr: missing
        platform::PathTrust::Verdict verdict;
        size_t at;
    };
    const Row rows[] = {
        {"C:\\ProgramData\\m", {&root, &data, &closed}, platform::PathTrust::InOpenFolder, 1},
        {"C:\\ProgramData\\m, yet to be made", {&root, &data, nullptr}, platform::PathTrust::InOpenFolder, 1},
        {"C:\\m", {&root, &closed}, platform::PathTrust::InOpenFolder, 0},
        {"C:\\ProgramData\\Brimlock\\m", {&root, &data, &closed, &closed}, platform::PathTrust::Trusted, 0},
        {"C:\\ProgramData\\Brimlock\\m, yet to be made",
         {&root, &data, &closed, nullptr},
         platform::PathTrust::Trusted,
         0},
        {"C:\\ProgramData\\new\\m", {&root, &data, nullptr, nullptr}, platform::PathTrust::OpenToOthers, 2},
        {"C:\\Program Files\\m", {&root, &files, &closed}, platform::PathTrust::Trusted, 0},
        {"C:\\Program Files\\m, yet to be made", {&root, &files, nullptr}, platform::PathTrust::Trusted, 0},
        {"C:\\ProgramData itself", {&root, &data}, platform::PathTrust::WritableByOthers, 1},
        {"C:\\ProgramData\\m, another user's", {&root, &data, &other}, platform::PathTrust::OwnedByOther, 2},
        {"C:\\Program Files\\open\\m", {&root, &files, &modify, &closed}, platform::PathTrust::WritableByOthers, 2},
    };
    std::vector<std::string> trusted = platform::systemAccounts();
    trusted.push_back(kAgentUser);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        std::vector<std::optional<AccessVerdict>> verdicts;
        for (const AccessDescription* part : row.parts) {
            if (part == nullptr) {
                verdicts.emplace_back();
            } else {
                verdicts.emplace_back(platform::judgeAccess(*part, trusted, true));
            }
        }
        size_t at = 0;
        EXPECT_EQ(row.verdict, platform::judgePath(verdicts, at));
        EXPECT_EQ(row.at, at);
    }
}

}  // namespace
