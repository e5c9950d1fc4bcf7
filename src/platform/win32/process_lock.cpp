#include "platform/process_lock.h"

#include <windows.h>
#include <aclapi.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

uint64_t readHolder(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    char text[32] = {};
    DWORD got = 0;
    ReadFile(file, text, sizeof text - 1, &got, nullptr);
    CloseHandle(file);
    return std::strtoull(text, nullptr, 10);
}

// The process's user and the owner the system gives the files it creates (for an
// administrator often the Administrators group), read from its token.
struct ProcessUser {
    std::vector<char> user;
    std::vector<char> owner;
    PSID userSid() { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }
    PSID ownerSid() { return reinterpret_cast<TOKEN_OWNER*>(owner.data())->Owner; }
};

bool tokenPart(HANDLE token, TOKEN_INFORMATION_CLASS part, std::vector<char>& buffer) {
    DWORD size = 0;
    GetTokenInformation(token, part, nullptr, 0, &size);
    if (size == 0) return false;
    buffer.resize(size);
    return GetTokenInformation(token, part, buffer.data(), size, &size) != 0;
}

bool readProcessUser(ProcessUser& who) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    const bool read = tokenPart(token, TokenUser, who.user) && tokenPart(token, TokenOwner, who.owner);
    CloseHandle(token);
    return read;
}

// An access list that gives the user alone full access, inheriting nothing.
bool userOnlyAcl(PSID user, std::vector<char>& buffer) {
    buffer.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user));
    PACL acl = reinterpret_cast<PACL>(buffer.data());
    return InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION) &&
           AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user);
}

}  // namespace

LockOutcome lockForProcess(const std::string& path, uint64_t& holder, int& error) {
    ProcessUser who;
    std::vector<char> aclBuffer;
    if (!readProcessUser(who) || !userOnlyAcl(who.userSid(), aclBuffer)) {
        error = static_cast<int>(GetLastError());
        return LockOutcome::Failed;
    }
    PACL acl = reinterpret_cast<PACL>(aclBuffer.data());
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
    SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};

    // No write sharing: a second opener for writing fails until this process ends,
    // when the system closes the handle. Never closed here. A new file gets the
    // user-only access list, so no other user can open it and hold it open.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC, FILE_SHARE_READ,
                              &attributes, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        if (error != ERROR_SHARING_VIOLATION) return LockOutcome::Failed;
        holder = readHolder(path);
        return LockOutcome::HeldByOther;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR existing = nullptr;
        if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                            &existing) == ERROR_SUCCESS) {
            const bool ours = owner != nullptr && (EqualSid(owner, who.userSid()) || EqualSid(owner, who.ownerSid()));
            LocalFree(existing);
            if (!ours) {
                CloseHandle(file);
                return LockOutcome::OwnedByOther;
            }
        }
        // An earlier agent's file may let others open it: it gets the user-only list.
        SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, &descriptor);
    }
    // Not handed to the programs the agent starts.
    SetHandleInformation(file, HANDLE_FLAG_INHERIT, 0);
    char text[32];
    const int length = snprintf(text, sizeof text, "%lu\r\n", static_cast<unsigned long>(GetCurrentProcessId()));
    DWORD written = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
    return LockOutcome::Held;
}

}  // namespace platform
