// What only real Windows shows of the Win32 backend, run by the check kit
// (run-checks.cmd) on a real host as an administrator and as SYSTEM, and here under
// Wine, where each row says why it skips: the access lists of the folders the
// agent makes and whether they keep an ordinary user out, the trust check as
// SYSTEM against places such a user owns or may change, a service marked for
// deletion refusing its start, a module's uninstall.bat removing its own folder, a
// junction in a removal, the rights of base.conf after an upgrade through the MSI,
// and the real agent's certificate checks against the kit's own TLS server.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "../check_report.h"
#include "../platform_test.h"
#include "host_facts.h"
#include "platform/detached_process.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/service_control.h"
#include "platform/service_manager.h"

namespace {

std::string randomWord() { return std::to_string(std::random_device{}() % 100000000); }

std::string systemProgram(const char* name) {
    char folder[MAX_PATH];
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    return std::string(folder, length) + "\\" + name;
}

// Runs a program of the system's folder with its words; its exit code, or -1.
int runSystemProgram(const char* name, const std::string& words, uint32_t timeoutSeconds = 300) {
    const platform::ProgramRun run = platform::runHidden(systemProgram(name), words, timeoutSeconds);
    return run.outcome == platform::ProgramRun::Exited ? static_cast<int>(run.exitCode) : -1;
}

// A folder of the test's own below C:\ProgramData, made as the agent makes its
// folders (closed to other users), removed with everything inside at the end. A
// place below the user's own profile would belong to the user, which SYSTEM's
// trust check rightly refuses.
class CheckFolder {
public:
    CheckFolder() {
        char data[MAX_PATH];
        const DWORD length = GetEnvironmentVariableA("ProgramData", data, MAX_PATH);
        path_ = (length > 0 && length < MAX_PATH ? std::string(data, length) : std::string("C:\\ProgramData")) +
                "\\BrimlockChecks-" + randomWord();
        made_ = platform::createDirectory(path_);
    }
    ~CheckFolder() {
        if (made_) platform::removeTree(path_);
    }
    bool made() const { return made_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool made_ = false;
};

// The access list of a file or folder; nullptr when it cannot be read. Free the
// descriptor with LocalFree.
PACL readAccessList(const std::string& path, PSECURITY_DESCRIPTOR& descriptor) {
    PACL list = nullptr;
    descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
        return nullptr;
    }
    return list;
}

// The SDDL text of a descriptor's access list, for a failure's message.
std::string accessText(PSECURITY_DESCRIPTOR descriptor) {
    char* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                              &text, nullptr)) {
        return "(unreadable)";
    }
    std::string result(text);
    LocalFree(text);
    return result;
}

// The rights an allowing entry of the list grants to a well-known group of other
// users (Users, Everyone, Authenticated Users, Interactive).
DWORD rightsOfOthers(PACL list) {
    DWORD rights = 0;
    for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(list, i, &entry)) continue;
        auto* header = static_cast<ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = &allowed->SidStart;
        if (IsWellKnownSid(sid, WinBuiltinUsersSid) || IsWellKnownSid(sid, WinWorldSid) ||
            IsWellKnownSid(sid, WinAuthenticatedUserSid) || IsWellKnownSid(sid, WinInteractiveSid)) {
            rights |= allowed->Mask;
        }
    }
    return rights;
}

constexpr DWORD kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

TEST(WindowsChecks, AFolderTheAgentMakesHasAProtectedListThatLetsOtherUsersOnlyRead) {
    SKIP_UNDER_WINE("Wine keeps no access lists of its own: it maps them to a file's mode");
    SKIP_UNLESS_ELEVATED();
    CheckFolder folder;
    ASSERT_TRUE(folder.made()) << GetLastError();
    const std::string inside = folder.path() + "\\journal";
    ASSERT_TRUE(platform::createDirectory(inside)) << GetLastError();
    for (const std::string& path : {folder.path(), inside}) {
        SCOPED_TRACE(path);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        PACL list = readAccessList(path, descriptor);
        ASSERT_NE(nullptr, list) << "no access list";
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(descriptor, &control, &revision);
        EXPECT_NE(0, control & SE_DACL_PROTECTED) << "inherits from its parent: " << accessText(descriptor);
        EXPECT_EQ(0u, rightsOfOthers(list) & kChangeRights) << accessText(descriptor);
        LocalFree(descriptor);
    }
}

TEST(WindowsChecks, AServiceMarkedForDeletionRefusesItsStartWith1072) {
    SKIP_UNDER_WINE("Wine starts a service marked for deletion");
    SKIP_UNLESS_ELEVATED();
    platform::ServiceManager& manager = platform::serviceManager();
    const platform::ScHandle scm = manager.openServiceManager(platform::kScManagerAllAccess);
    ASSERT_TRUE(scm) << manager.lastError();
    const std::string name = "BrimlockCheck" + randomWord();
    const platform::ScHandle created =
        manager.createService(scm, {name, name, platform::kServiceAllAccess, platform::kServiceWin32OwnProcess,
                                    platform::kServiceDemandStart, platform::kServiceErrorNormal,
                                    "\"" + helperProgram() + "\" helper exit 0"});
    ASSERT_TRUE(created) << manager.lastError();
    // A second handle held open keeps the service marked, not gone, once deleted.
    const platform::ScHandle held = manager.openService(scm, name, platform::kServiceAllAccess);
    EXPECT_TRUE(held) << manager.lastError();
    EXPECT_TRUE(manager.deleteService(created)) << manager.lastError();
    EXPECT_FALSE(manager.startService(held));
    EXPECT_EQ(1072, manager.lastError()) << "ERROR_SERVICE_MARKED_FOR_DELETE";
    manager.closeServiceHandle(held);
    manager.closeServiceHandle(created);
    // With every handle closed it is gone.
    const platform::ScHandle after = manager.openService(scm, name, platform::kGenericRead);
    EXPECT_FALSE(after);
    EXPECT_EQ(platform::kErrorServiceDoesNotExist, manager.lastError());
    if (after) manager.closeServiceHandle(after);
    manager.closeServiceHandle(scm);
}

TEST(WindowsChecks, AModulesUninstallBatRemovesItsOwnFolder) {
    SKIP_UNDER_WINE("Wine's cmd keeps a running batch file open, so it cannot remove its folder");
    CheckFolder folder;
    ASSERT_TRUE(folder.made()) << GetLastError();
    const std::string module = folder.path() + "\\module";
    ASSERT_TRUE(platform::createDirectory(module));
    ASSERT_TRUE(platform::createDirectory(module + "\\admin"));
    {
        std::ofstream script(module + "\\admin\\uninstall.bat", std::ios::binary);
        script << "@echo off\r\ncd /d \"%TEMP%\"\r\nrmdir /s /q \"" << module << "\"\r\nexit /b 0\r\n";
    }
    const platform::ProgramRun run = platform::runHidden(module + "\\admin\\uninstall.bat", "", 120);
    EXPECT_EQ(platform::ProgramRun::Exited, run.outcome);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_FALSE(platform::pathExists(module)) << "the module's folder is still there";
}

TEST(WindowsChecks, RemoveTreeRemovesAJunctionNotWhatItPointsTo) {
    CheckFolder folder;
    ASSERT_TRUE(folder.made()) << GetLastError();
    const std::string outside = folder.path() + "\\outside";
    const std::string tree = folder.path() + "\\tree";
    ASSERT_TRUE(platform::createDirectory(outside));
    ASSERT_TRUE(platform::createDirectory(tree));
    { std::ofstream(outside + "\\kept.txt") << "kept"; }
    const int made = runSystemProgram("cmd.exe", "/c mklink /J \"" + tree + "\\junction\" \"" + outside + "\"");
    if (made != 0) {
        SKIP_UNDER_WINE("Wine's mklink makes no junctions");
        FAIL() << "mklink /J: exit code " << made;
    }
    EXPECT_EQ(0, platform::removeTree(tree));
    EXPECT_FALSE(platform::pathExists(tree));
    EXPECT_TRUE(platform::pathExists(outside + "\\kept.txt")) << "the removal went through the junction";
}

// An ordinary local user of the host's own, made for the check and removed after.
class OrdinaryUser {
public:
    OrdinaryUser() : name_("brimchk" + randomWord()), password_("Bc1!" + randomWord() + "x" + randomWord()) {
        made_ = runSystemProgram("net.exe", "user " + name_ + " " + password_ + " /add") == 0;
        if (!made_) return;
        DWORD sidSize = sizeof sid_;
        char domain[256];
        DWORD domainSize = sizeof domain;
        SID_NAME_USE use;
        found_ = LookupAccountNameA(nullptr, name_.c_str(), sid_, &sidSize, domain, &domainSize, &use) != FALSE;
    }
    ~OrdinaryUser() {
        if (token_ != nullptr) CloseHandle(token_);
        if (made_) runSystemProgram("net.exe", "user " + name_ + " /delete");
    }
    bool ready() const { return made_ && found_; }
    PSID sid() { return sid_; }
    // An impersonation token of the user (a network logon, which needs no profile).
    HANDLE token() {
        if (token_ != nullptr) return token_;
        HANDLE primary = nullptr;
        if (LogonUserA(name_.c_str(), ".", password_.c_str(), LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT,
                       &primary)) {
            DuplicateToken(primary, SecurityImpersonation, &token_);
            CloseHandle(primary);
        }
        return token_;
    }

private:
    std::string name_;
    std::string password_;
    BYTE sid_[SECURITY_MAX_SID_SIZE] = {};
    bool made_ = false;
    bool found_ = false;
    HANDLE token_ = nullptr;
};

bool enablePrivilege(const char* name) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    bool done = LookupPrivilegeValueA(nullptr, name, &privileges.Privileges[0].Luid) &&
                AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
                GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return done;
}

// Adds an entry that allows the SID the rights on the path.
DWORD grant(const std::string& path, PSID sid, DWORD rights) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL list = readAccessList(path, descriptor);
    EXPLICIT_ACCESS_A entry{};
    entry.grfAccessPermissions = rights;
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.ptstrName = static_cast<LPSTR>(sid);
    PACL updated = nullptr;
    DWORD error = SetEntriesInAclA(1, &entry, list, &updated);
    if (error == ERROR_SUCCESS) {
        error = SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, updated, nullptr);
    }
    if (updated != nullptr) LocalFree(updated);
    if (descriptor != nullptr) LocalFree(descriptor);
    return error;
}

// Whether the token may add a file to the folder, by its access list.
bool mayAddFile(HANDLE token, const std::string& folder) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(folder.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    PRIVILEGE_SET privileges{};
    DWORD privilegesSize = sizeof privileges;
    DWORD granted = 0;
    BOOL allowed = FALSE;
    const BOOL checked =
        AccessCheck(descriptor, token, FILE_ADD_FILE, &mapping, &privileges, &privilegesSize, &granted, &allowed);
    LocalFree(descriptor);
    return checked && allowed;
}

TEST(WindowsChecksAsSystem, TheTrustCheckRefusesWhatAnOrdinaryUserOwnsOrMayChange) {
    SKIP_UNDER_WINE("Wine runs everything as one user and keeps no access lists of its own");
    SKIP_UNLESS_SYSTEM();
    OrdinaryUser user;
    ASSERT_TRUE(user.ready()) << "could not make a local user with net user";
    CheckFolder folder;
    ASSERT_TRUE(folder.made()) << GetLastError();

    const std::string closed = folder.path() + "\\closed";
    ASSERT_TRUE(platform::createDirectory(closed));
    EXPECT_EQ(platform::PathTrust::Trusted, platform::pathTrust(closed).verdict);
    ASSERT_NE(nullptr, user.token()) << "LogonUser: " << GetLastError();
    EXPECT_FALSE(mayAddFile(user.token(), closed)) << "the agent's folder lets an ordinary user add a file";

    const std::string owned = folder.path() + "\\owned";
    ASSERT_TRUE(platform::createDirectory(owned));
    ASSERT_TRUE(enablePrivilege(SE_RESTORE_NAME)) << "SeRestorePrivilege, to give the folder another owner";
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              SetNamedSecurityInfoA(const_cast<char*>(owned.c_str()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                    user.sid(), nullptr, nullptr, nullptr));
    EXPECT_EQ(platform::PathTrust::OwnedByOther, platform::pathTrust(owned).verdict);
    EXPECT_EQ(platform::PathTrust::OwnedByOther, platform::pathTrust(owned + "\\admin\\trystart.bat").verdict)
        << "a place below it";

    const std::string writable = folder.path() + "\\writable";
    ASSERT_TRUE(platform::createDirectory(writable));
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), grant(writable, user.sid(), FILE_ADD_FILE | FILE_DELETE_CHILD));
    EXPECT_TRUE(mayAddFile(user.token(), writable));
    EXPECT_EQ(platform::PathTrust::WritableByOthers, platform::pathTrust(writable).verdict);

    const std::string open = folder.path() + "\\open";
    ASSERT_TRUE(platform::createDirectory(open));
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), grant(open, user.sid(), FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY));
    EXPECT_EQ(platform::PathTrust::InOpenFolder, platform::pathTrust(open + "\\module").verdict)
        << "a place in a folder the user may add names to";
}

// The rights of base.conf after the MSI's install of an older version and its
// upgrade to this one, in a folder of the check's own; the service the packages
// make polls a closed loopback port and is removed with the product.
TEST(WindowsChecks, BaseConfKeepsOtherUsersOutAfterAnUpgradeThroughTheMsi) {
    SKIP_UNDER_WINE("Wine's SetNamedSecurityInfoW turns a closed file into one everyone may read");
    SKIP_UNLESS_ELEVATED();
    const std::string older = environmentText("BRIMLOCK_CHECKS_MSI_OLDER");
    const std::string newer = environmentText("BRIMLOCK_CHECKS_MSI");
    if (older.empty() || newer.empty()) GTEST_SKIP() << "needs the kit's MSIs (run-checks.cmd names them)";
    platform::ServiceManager& manager = platform::serviceManager();
    const platform::ScHandle scm = manager.openServiceManager(platform::kGenericRead);
    const platform::ScHandle existing = manager.openService(scm, platform::kServiceName, platform::kGenericRead);
    if (existing) manager.closeServiceHandle(existing);
    if (scm) manager.closeServiceHandle(scm);
    if (existing) GTEST_SKIP() << "the agent's service is installed on this host; the check leaves it alone";

    CheckFolder folder;
    ASSERT_TRUE(folder.made()) << GetLastError();
    const std::string agent = folder.path() + "\\agent";
    const std::string properties = " /qn /norestart INSTALLDIR=\"" + agent +
                                   "\" URL=http://127.0.0.1:9/ METADATAHOST=127.0.0.1:9 PASSWORD=check-only";
    const std::string conf = agent + "\\etc\\base.conf";
    struct Step {
        const char* name;
        std::string words;
    } steps[] = {
        {"the older package", "/i \"" + older + "\"" + properties + " /l*v \"" + folder.path() + "\\older.log\""},
        {"the upgrade", "/i \"" + newer + "\"" + properties + " /l*v \"" + folder.path() + "\\upgrade.log\""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int code = runSystemProgram("msiexec.exe", step.words, 600);
        ASSERT_TRUE(code == 0 || code == 3010) << "msiexec: exit code " << code;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        PACL list = readAccessList(conf, descriptor);
        ASSERT_NE(nullptr, list) << "no access list on " << conf;
        EXPECT_EQ(0u, rightsOfOthers(list) & (FILE_READ_DATA | kChangeRights)) << accessText(descriptor);
        LocalFree(descriptor);
    }
    EXPECT_EQ(0, runSystemProgram("msiexec.exe", "/x \"" + newer + "\" /qn PURGE=1", 600));
}

// The check kit's TLS server (checks\tls-server.ps1, beside this program) for the
// time of one test: its CAs and ports, then its end and its certificates removed.
class KitTlsServer {
public:
    explicit KitTlsServer(const std::string& folder) : folder_(folder) {
        const std::string program = helperProgram();
        const std::string script = program.substr(0, program.find_last_of('\\') + 1) + "tls-server.ps1";
        if (!platform::pathExists(script)) return;
        started_ = platform::startDetached(systemProgram("WindowsPowerShell\\v1.0\\powershell.exe"),
                                           {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script, "-Folder",
                                            folder}) == 0;
        for (int i = 0; started_ && i < 1200 && !platform::pathExists(folder + "\\ports.txt"); ++i) Sleep(100);
        std::ifstream ports(folder + "\\ports.txt");
        ready_ = static_cast<bool>(ports >> good_ >> other_ >> metadata_);
    }
    ~KitTlsServer() {
        if (!started_) return;
        std::ofstream(folder_ + "\\stop.txt") << "stop";
        for (int i = 0; i < 300 && !platform::pathExists(folder_ + "\\ended.txt"); ++i) Sleep(100);
    }
    bool ready() const { return ready_; }
    int good() const { return good_; }
    int other() const { return other_; }
    int metadata() const { return metadata_; }

private:
    std::string folder_;
    bool started_ = false;
    bool ready_ = false;
    int good_ = 0;
    int other_ = 0;
    int metadata_ = 0;
};

// The CA's certificate in the machine's trusted roots while the object lives.
class TrustedRoot {
public:
    explicit TrustedRoot(const std::string& cerFile) {
        std::ifstream in(cerFile, std::ios::binary);
        const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "ROOT");
        if (store_ == nullptr || der.empty()) return;
        added_ = CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                  static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW,
                                                  &context_) != FALSE;
    }
    ~TrustedRoot() {
        if (added_) CertDeleteCertificateFromStore(context_);  // frees the context too
        if (store_ != nullptr) CertCloseStore(store_, 0);
    }
    bool added() const { return added_; }

private:
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT context_ = nullptr;
    bool added_ = false;
};

// The real agent's certificate checks with each setting, against the kit's server:
// its first poll succeeds ("check modules succ.") or fails its TLS ("check modules
// error:"). The agent runs in console mode in a folder of its own and is ended
// after 20 seconds.
TEST(WindowsChecks, TheAgentAcceptsOnlyCertificatesItsSettingsTrust) {
    SKIP_UNDER_WINE("Wine's Schannel refuses a certificate of caPath's CA and accepts any certificate with useCA=0");
    SKIP_UNLESS_ELEVATED();
    const std::string agent = environmentText("BRIMLOCK_CHECKS_AGENT");
    if (agent.empty()) GTEST_SKIP() << "needs the kit's pvBrimlock.exe (run-checks.cmd names it)";
    CheckFolder folder;
    ASSERT_TRUE(folder.made()) << GetLastError();
    KitTlsServer server(folder.path());
    ASSERT_TRUE(server.ready()) << "the kit's TLS server (tls-server.ps1) did not start";
    struct Row {
        const char* name;
        bool otherName;
        const char* useCA;
        const char* caFile;
        bool caInMachineRoots;
        bool accepted;
    } rows[] = {
        {"caPath holds the CA that signed the certificate", false, "1", "ca1.pem", false, true},
        {"caPath holds another CA", false, "1", "ca2.pem", false, false},
        {"the certificate names another host", true, "1", "ca1.pem", false, false},
        {"useCA=0, the CA in no store of Windows", false, "0", "", false, false},
        {"useCA=0, the CA among the machine's trusted roots", false, "0", "", true, true},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string place = folder.path() + "\\agent-" + std::to_string(index++);
        ASSERT_TRUE(platform::createDirectory(place));
        ASSERT_TRUE(platform::createDirectory(place + "\\etc"));
        ASSERT_TRUE(platform::createDirectory(place + "\\logs"));
        ASSERT_TRUE(CopyFileA(agent.c_str(), (place + "\\pvBrimlock.exe").c_str(), FALSE)) << GetLastError();
        {
            std::ofstream conf(place + "\\etc\\base.conf", std::ios::binary);
            conf << "[All]\r\nurl=https://127.0.0.1:" << (row.otherName ? server.other() : server.good())
                 << "/brimlock\r\nmetadataHost=127.0.0.1:" << server.metadata() << "\r\nuseCA=" << row.useCA
                 << "\r\ntimeout=10\r\n";
            if (*row.caFile != '\0') conf << "caPath=" << folder.path() << "\\" << row.caFile << "\r\n";
        }
        std::unique_ptr<TrustedRoot> root;
        if (row.caInMachineRoots) {
            root = std::make_unique<TrustedRoot>(folder.path() + "\\ca1.cer");
            ASSERT_TRUE(root->added()) << "the CA could not be added to the machine's trusted roots";
        }
        const platform::ProgramRun run = platform::runHidden(place + "\\pvBrimlock.exe", "", 20);
        EXPECT_EQ(platform::ProgramRun::TimedOut, run.outcome) << "the agent ended by itself";
        std::ifstream in(place + "\\logs\\brimlock.log", std::ios::binary);
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const bool succeeded = log.find("check modules succ.") != std::string::npos;
        EXPECT_EQ(row.accepted, succeeded) << oneLine(log.substr(0, 1500));
        if (!row.accepted) {
            EXPECT_NE(std::string::npos, log.find("check modules error:")) << oneLine(log.substr(0, 1500));
        }
    }
}

}  // namespace
