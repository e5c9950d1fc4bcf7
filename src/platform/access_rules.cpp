#include "platform/access_rules.h"

#include <algorithm>

namespace platform {
namespace {

const char* const kCreatorOwner = "S-1-3-0";
const char* const kCreatorGroup = "S-1-3-1";
const char* const kOwnerRights = "S-1-3-4";

constexpr uint32_t kReplaceRights = kAccessDelete | kWriteDac | kWriteOwner | kGenericAll | kMaximumAllowed;
constexpr uint32_t kFolderCreateRights = kFileWriteData | kFileAppendData | kGenericWrite;
constexpr uint32_t kFileWriteRights = kFileWriteData | kFileAppendData | kGenericWrite;

bool isTrusted(const std::string& sid, const std::vector<std::string>& trusted) {
    return std::find(trusted.begin(), trusted.end(), sid) != trusted.end();
}

}  // namespace

AccessVerdict judgeAccess(const AccessDescription& access, const std::vector<std::string>& trusted, bool folder) {
    if (!isTrusted(access.owner, trusted)) return AccessVerdict::OwnedByOther;
    if (!access.hasList) return AccessVerdict::WritableByOthers;
    uint32_t others = 0;
    for (const AccessEntry& entry : access.entries) {
        if (!entry.allows || entry.inheritOnly) continue;
        if (entry.sid == kCreatorOwner || entry.sid == kCreatorGroup || entry.sid == kOwnerRights) continue;
        if (!entry.sid.empty() && isTrusted(entry.sid, trusted)) continue;
        others |= entry.mask;
    }
    if ((others & kReplaceRights) != 0) return AccessVerdict::WritableByOthers;
    if (folder) {
        if ((others & kFileDeleteChild) != 0) return AccessVerdict::WritableByOthers;
        return (others & kFolderCreateRights) != 0 ? AccessVerdict::CreateOnly : AccessVerdict::Closed;
    }
    return (others & kFileWriteRights) != 0 ? AccessVerdict::WritableByOthers : AccessVerdict::Closed;
}

PathTrust::Verdict judgePath(const std::vector<std::optional<AccessVerdict>>& parts, size_t& at) {
    if (parts.empty()) return PathTrust::Trusted;
    const size_t place = parts.size() - 1;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!parts[i]) {
            // A missing place in such a folder is the holder's fault, below.
            if (i > 0 && i < place && parts[i - 1] == AccessVerdict::CreateOnly) {
                at = i;
                return PathTrust::OpenToOthers;
            }
            break;
        }
        const AccessVerdict verdict = *parts[i];
        if (verdict == AccessVerdict::OwnedByOther) {
            at = i;
            return PathTrust::OwnedByOther;
        }
        if (verdict == AccessVerdict::WritableByOthers || (i == place && verdict == AccessVerdict::CreateOnly)) {
            at = i;
            return PathTrust::WritableByOthers;
        }
    }
    if (parts.size() >= 2 && parts[place - 1] == AccessVerdict::CreateOnly) {
        at = place - 1;
        return PathTrust::InOpenFolder;
    }
    return PathTrust::Trusted;
}

const std::vector<std::string>& systemAccounts() {
    static const std::vector<std::string> accounts = {
        "S-1-5-18",                                                        // SYSTEM
        "S-1-5-32-544",                                                    // Administrators
        "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller
    };
    return accounts;
}

}  // namespace platform
