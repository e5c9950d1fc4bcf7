// The Win32 side of the trust check under Wine, which runs everything as one user
// and keeps no access list of its own on a file (it shows the Linux mode as one):
// descriptors built by the test read as the rule's descriptions, and the walk
// along real folders, one of them opened to everyone through its rights.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "../platform_test.h"
#include "platform/files.h"
#include "platform/win32/access_check.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string processUser() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    char buffer[256];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    char* text = nullptr;
    ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
    std::string user(text);
    LocalFree(text);
    return user;
}

platform::AccessVerdict verdictOf(const std::string& sddl, bool folder) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        << sddl;
    const platform::AccessDescription access = platform::win32::describeAccess(descriptor);
    LocalFree(descriptor);
    return platform::judgeAccess(access, platform::systemAccounts(), folder);
}

TEST(AccessCheckTest, DescriptorsReadAsTheRuleSeesThem) {
    struct Row {
        const char* sddl;
        bool folder;
        platform::AccessVerdict verdict;
    };
    const Row rows[] = {
        // C:\ProgramData as Windows ships it.
        {"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;FA;;;CO)(A;OICI;0x1200a9;;;BU)(A;CI;0x116;;;BU)", true,
         platform::AccessVerdict::CreateOnly},
        // What the agent makes (createDirectory).
        {"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)(A;OICI;0x1200a9;;;BU)", true,
         platform::AccessVerdict::Closed},
        {"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)", true, platform::AccessVerdict::OwnedByOther},
        {"O:SYD:(A;;FA;;;SY)(A;;0x1301bf;;;AU)", true, platform::AccessVerdict::WritableByOthers},
        {"O:SYD:(A;OICIIO;FA;;;WD)(A;;0x1200a9;;;WD)", true, platform::AccessVerdict::Closed},
        {"O:SYD:(D;;FA;;;WD)(A;;FW;;;BU)", false, platform::AccessVerdict::WritableByOthers},
        {"O:SYD:(A;;WD;;;WD)", false, platform::AccessVerdict::WritableByOthers},
        {"O:SYD:(A;;WO;;;BU)", true, platform::AccessVerdict::WritableByOthers},
        {"O:SY", true, platform::AccessVerdict::WritableByOthers},  // no access list
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sddl);
        EXPECT_EQ(row.verdict, verdictOf(row.sddl, row.folder));
    }
}

// Wine turns an access list set on a folder into its Linux mode and back: one
// that lets everyone change it makes the folder, and what lies below it, open.
TEST(AccessCheckTest, TheWalkRefusesAFolderOthersMayChangeAndWhatLiesBelowIt) {
    TempDir dir;
    fs::create_directories(dir.path() / "closed" / "module");
    fs::create_directories(dir.path() / "open" / "module");
    const std::string open = agentPath(dir.path() / "open");
    const std::string user = processUser();
    const std::string everyone = "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" + user + ")(A;OICI;FA;;;WD)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorA(everyone.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted);
    std::string name = open;
    ASSERT_EQ(ERROR_SUCCESS, SetNamedSecurityInfoA(&name[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                                   nullptr, list, nullptr));
    LocalFree(descriptor);

    struct Row {
        std::string path;
        platform::PathTrust::Verdict verdict;
        std::string part;
    };
    const Row rows[] = {
        {agentPath(dir.path() / "closed" / "module"), platform::PathTrust::Trusted, ""},
        {agentPath(dir.path() / "closed" / "new" / "deeper"), platform::PathTrust::Trusted, ""},
        {open, platform::PathTrust::WritableByOthers, open},
        {agentPath(dir.path() / "open" / "module"), platform::PathTrust::WritableByOthers, open},
        {agentPath(dir.path() / "open" / "new"), platform::PathTrust::WritableByOthers, open},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const platform::PathTrust trust = platform::win32::checkPathTrust(row.path);
        EXPECT_EQ(row.verdict, trust.verdict) << trust.part;
        EXPECT_EQ(row.part, trust.part);
    }
}

}  // namespace
