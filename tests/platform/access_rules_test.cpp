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

TEST(AccessRulesTest, OwnersAndListsAsWindowsShipsThemAndAsUsersLeaveThem) {
    struct Row {
        const char* name;
        AccessDescription access;
        bool folder;
        AccessVerdict verdict;
    };
    const std::vector<AccessEntry> systemOnly = {allow(kSystem, kFullControl), allow(kAdministrators, kFullControl)};
    auto with = [&](std::vector<AccessEntry> more) {
        std::vector<AccessEntry> entries = systemOnly;
        entries.insert(entries.end(), more.begin(), more.end());
        return entries;
    };
    const Row rows[] = {
        // C:\: every user may add folders (and has Modify on what they make).
        {"C:\\", {kSystem, true, with({allow(kUsers, kReadAndRun), allow(kAuthenticatedUsers, kModify, true),
                                        allow(kAuthenticatedUsers, platform::kFileAppendData)})},
         true, AccessVerdict::CreateOnly},
        // C:\ProgramData: users may add files and folders, which their creator owns.
        {"C:\\ProgramData", {kSystem, true, with({allow(kCreatorOwner, kFullControl, true), allow(kUsers, kReadAndRun),
                                                 allow(kUsers, 0x116)})},
         true, AccessVerdict::CreateOnly},
        {"C:\\Program Files", {kTrustedInstaller, true, with({allow(kUsers, kReadAndRun)})}, true,
         AccessVerdict::Closed},
        {"the agent's own folder",
         {kSystem, true, with({allow(kOwnerRights, kFullControl), allow(kUsers, kReadAndRun)})}, true,
         AccessVerdict::Closed},
        {"made by the agent's own user", {kAgentUser, true, with({allow(kAgentUser, kFullControl)})}, true,
         AccessVerdict::Closed},
        {"made by another user", {kSomeUser, true, with({allow(kSomeUser, kFullControl)})}, true,
         AccessVerdict::OwnedByOther},
        {"made by an administrator under C:\\, Modify inherited", {kAdministrators, true,
                                                                   with({allow(kAuthenticatedUsers, kModify)})},
         true, AccessVerdict::WritableByOthers},
        {"no access list", {kSystem, false, {}}, true, AccessVerdict::WritableByOthers},
        {"users may add a file: a folder", {kSystem, true, with({allow(kUsers, platform::kFileWriteData)})}, true,
         AccessVerdict::CreateOnly},
        {"users may write: a file", {kSystem, true, with({allow(kUsers, platform::kFileWriteData)})}, false,
         AccessVerdict::WritableByOthers},
        {"users may append: a file", {kSystem, true, with({allow(kUsers, platform::kFileAppendData)})}, false,
         AccessVerdict::WritableByOthers},
        {"generic write: a folder", {kSystem, true, with({allow(kEveryone, platform::kGenericWrite)})}, true,
         AccessVerdict::CreateOnly},
        {"generic all", {kSystem, true, with({allow(kEveryone, platform::kGenericAll)})}, false,
         AccessVerdict::WritableByOthers},
        {"users may remove entries", {kSystem, true, with({allow(kUsers, platform::kFileDeleteChild)})}, true,
         AccessVerdict::WritableByOthers},
        {"users may delete it", {kSystem, true, with({allow(kUsers, platform::kAccessDelete)})}, false,
         AccessVerdict::WritableByOthers},
        {"users may change its rights", {kSystem, true, with({allow(kUsers, platform::kWriteDac)})}, false,
         AccessVerdict::WritableByOthers},
        {"users may take it", {kSystem, true, with({allow(kUsers, platform::kWriteOwner)})}, false,
         AccessVerdict::WritableByOthers},
        {"a denial does not offset another SID's grant",
         {kSystem, true, with({deny(kEveryone, kFullControl), allow(kUsers, kModify)})}, false,
         AccessVerdict::WritableByOthers},
        {"a grant for what is made inside only", {kSystem, true, with({allow(kEveryone, kFullControl, true)})}, true,
         AccessVerdict::Closed},
        {"an entry whose SID could not be read", {kSystem, true, with({allow("", platform::kWriteDac)})}, false,
         AccessVerdict::WritableByOthers},
        {"read and run for everyone", {kSystem, true, with({allow(kEveryone, kReadAndRun)})}, false,
         AccessVerdict::Closed},
    };
    std::vector<std::string> trusted = platform::systemAccounts();
    trusted.push_back(kAgentUser);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.verdict, platform::judgeAccess(row.access, trusted, row.folder));
    }
}

}  // namespace
