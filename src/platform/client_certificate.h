#pragma once
// The host's own certificate and key for TLS: what they hold and whether they go
// together. POSIX reads PEM with OpenSSL; Win32 reads a PFX file with CryptoAPI.

#include <cstdint>
#include <string>

#include "platform/paths.h"

namespace platform {

struct CertificateFacts {
    std::string subject;  // one line, RFC 2253 order ("CN=host-1,O=Fleet")
    std::string issuer;
    int64_t notBefore = 0;  // seconds since 1970-01-01 UTC
    int64_t notAfter = 0;
};

// libcurl's name of the certificate's form: "PEM"; Windows: "P12".
extern const char* const kCertificateBlobType;

// Reads the certificate and its private key from the texts of their files (PEM, both in
// `certificate` when `key` is empty; on Windows `certificate` is a PFX file's bytes
// and `key` is empty), the key with
// `password` when it is encrypted, and checks that the key belongs to the
// certificate. Empty with `facts` filled, or the fault as a short text
// ("the key does not match the certificate"). Validity dates are not judged here.
std::string readCertificatePair(const std::string& certificate, const std::string& key, const std::string& password,
                                CertificateFacts& facts);

// When the process runs as root (SYSTEM): why the file must not be trusted with
// the host's identity: another user could change it (pathTrust: the file or a
// folder on its way), or, for a `secret` file on POSIX, read it (group, unless the
// root group, or others). Empty otherwise, and always for a process without those
// rights. Windows does not judge reading: the folder's access list decides.
std::string exposedFileFault(const std::string& path, bool secret);

// pathTrust's verdict as exposedFileFault words it; empty for Trusted.
std::string trustFault(const PathTrust& trust);

}  // namespace platform
