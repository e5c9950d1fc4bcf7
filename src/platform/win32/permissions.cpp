#include "platform/permissions.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <optional>
#include <vector>

#include "platform/win32/access_check.h"
#include "platform/win32/administrators_only.h"

namespace platform {
namespace {

std::string sidText(PSID sid) {
    char* text = nullptr;
    if (sid == nullptr || !IsValidSid(sid) || !ConvertSidToStringSidA(sid, &text)) return std::string();
    std::string result(text);
    LocalFree(text);
    return result;
}

std::string processUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::string();
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    std::string user;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        user = sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    }
    CloseHandle(token);
    return user;
}

// The owner and access list of what the path opens, or of the link itself.
bool readAccess(const std::string& path, bool linkItself, AccessDescription& access) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (linkItself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE handle = CreateFileA(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, nullptr, nullptr, &descriptor);
    CloseHandle(handle);
    if (error != ERROR_SUCCESS) return false;
    access = win32::describeAccess(descriptor);
    LocalFree(descriptor);
    return true;
}

// The path the system opens for an existing path, links resolved, in the agent's
// form ("C:\...", "\\server\share\..."); empty when it cannot be told.
std::string finalPath(const std::string& path) {
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::string();
    char buffer[32768];
    const DWORD length = GetFinalPathNameByHandleA(handle, buffer, sizeof buffer, FILE_NAME_NORMALIZED);
    CloseHandle(handle);
    if (length == 0 || length >= sizeof buffer) return std::string();
    std::string result(buffer, length);
    if (result.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\\\" + result.substr(8);
    if (result.compare(0, 4, "\\\\?\\") == 0) return result.substr(4);
    return result;
}

// The parts of a normalised path from its root down: "C:\", "C:\a", "C:\a\b".
std::vector<std::string> partsOf(const std::string& normalised) {
    std::vector<std::string> parts;
    std::string at = normalised;
    while (true) {
        parts.insert(parts.begin(), at);
        if (isFileSystemRoot(at)) break;
        const size_t cut = at.find_last_of('\\');
        if (cut == std::string::npos) break;
        at = cut == 2 ? at.substr(0, 3) : at.substr(0, cut);
    }
    return parts;
}

struct Walk {
    std::vector<std::string> trusted;
    PathTrust verdict;
    bool sawLink = false;
};

// The worse of a link's own verdict and that of what it opens.
AccessVerdict worse(AccessVerdict first, AccessVerdict second) {
    for (AccessVerdict refusal : {AccessVerdict::OwnedByOther, AccessVerdict::WritableByOthers}) {
        if (first == refusal || second == refusal) return first == refusal ? first : second;
    }
    const bool createOnly = first == AccessVerdict::CreateOnly || second == AccessVerdict::CreateOnly;
    return createOnly ? AccessVerdict::CreateOnly : AccessVerdict::Closed;
}

// One walk along the text of a normalised path; its verdict (judgePath), and
// whether a link was passed. The longest existing part is left in `existing`.
void walkParts(const std::string& normalised, Walk& walk, std::string& existing) {
    const std::vector<std::string> parts = partsOf(normalised);
    std::vector<std::optional<AccessVerdict>> verdicts(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        const DWORD attributes = GetFileAttributesA(part.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) break;
        existing = part;
        const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        walk.sawLink = walk.sawLink || link;
        // A link is judged itself (who may point it elsewhere) and as what it opens.
        AccessVerdict verdict = AccessVerdict::Closed;
        for (bool linkItself : link ? std::vector<bool>{true, false} : std::vector<bool>{false}) {
            AccessDescription access;
            // A descriptor that cannot be read is taken as another user's.
            const AccessVerdict seen = readAccess(part, linkItself, access) ? judgeAccess(access, walk.trusted, folder)
                                                                            : AccessVerdict::OwnedByOther;
            verdict = worse(verdict, seen);
        }
        verdicts[i] = verdict;
        if (verdict == AccessVerdict::OwnedByOther || verdict == AccessVerdict::WritableByOthers) break;
    }
    size_t at = 0;
    const PathTrust::Verdict verdict = judgePath(verdicts, at);
    if (verdict != PathTrust::Trusted) walk.verdict = {verdict, parts[at]};
}

bool runsAsSystem() { return processUser() == "S-1-5-18"; }

}  // namespace

namespace win32 {

AccessDescription describeAccess(PSECURITY_DESCRIPTOR descriptor) {
    AccessDescription access;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) access.owner = sidText(owner);
    BOOL present = FALSE;
    PACL list = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) || !present || list == nullptr) {
        access.hasList = false;
        return access;
    }
    for (DWORD index = 0; index < list->AceCount; ++index) {
        void* raw = nullptr;
        if (!GetAce(list, index, &raw)) continue;
        const auto* header = static_cast<ACE_HEADER*>(raw);
        AccessEntry entry;
        entry.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
        switch (header->AceType) {
            case ACCESS_ALLOWED_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
                const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
                entry.mask = ace->Mask;
                entry.sid = sidText(const_cast<DWORD*>(&ace->SidStart));
                break;
            }
            case ACCESS_DENIED_ACE_TYPE:
            case ACCESS_DENIED_CALLBACK_ACE_TYPE:
                entry.allows = false;
                break;
            case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
                // Its SID sits after optional GUIDs; counted as another user's grant.
                entry.mask = static_cast<ACCESS_ALLOWED_OBJECT_ACE*>(raw)->Mask;
                break;
            default:
                continue;  // audit and label entries grant nothing
        }
        access.entries.push_back(entry);
    }
    return access;
}

PathTrust checkPathTrust(const std::string& path) {
    const std::string normalised = normalisedAbsolutePath(path);
    if (normalised.empty()) return PathTrust();
    Walk walk;
    walk.trusted = systemAccounts();
    const std::string user = processUser();
    if (!user.empty()) walk.trusted.push_back(user);
    std::string existing;
    walkParts(normalised, walk, existing);
    if (walk.verdict.verdict != PathTrust::Trusted || !walk.sawLink || existing.empty()) return walk.verdict;
    // What lies past a link is what the system opens: its own folders count too.
    const std::string resolved = finalPath(existing);
    if (resolved.empty()) return {PathTrust::OwnedByOther, existing};
    const std::string again = normalisedAbsolutePath(resolved + normalised.substr(existing.size()));
    if (again.empty()) return {PathTrust::OwnedByOther, existing};
    std::string ignored;
    walkParts(again, walk, ignored);
    return walk.verdict;
}

}  // namespace win32

// Windows runs a program by its name, not by a permission bit: only the file must be there.
bool makeExecutable(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A file takes the access its folder passes on; there is no mask.
void restrictFileCreationMask() {}

int restrictToAdministrators(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = win32::newAdministratorsOnlyDescriptor();
    if (descriptor == nullptr) return static_cast<int>(GetLastError());
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    const DWORD error = SetNamedSecurityInfoA(name.data(), SE_FILE_OBJECT,
                                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                              nullptr, dacl, nullptr);
    LocalFree(descriptor);
    return static_cast<int>(error);
}

// As SYSTEM, the account of the service, as the POSIX check runs as root only.
PathTrust pathTrust(const std::string& path) { return runsAsSystem() ? win32::checkPathTrust(path) : PathTrust(); }

}  // namespace platform
