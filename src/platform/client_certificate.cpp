#include "platform/client_certificate.h"

namespace platform {

std::string trustFault(const PathTrust& trust) {
    switch (trust.verdict) {
        case PathTrust::Trusted:
            return "";
        case PathTrust::OwnedByOther:
            return trust.part + " belongs to another user";
        case PathTrust::WritableByOthers:
            return trust.part + " can be written by other users";
        case PathTrust::OpenToOthers:
        case PathTrust::InOpenFolder:
            return "other users can put a file in its place (" + trust.part + ")";
    }
    return "";
}

}  // namespace platform
