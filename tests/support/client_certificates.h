#pragma once
// Certificate authorities and client certificates made with the openssl command at
// test time, for the client certificate's tests: a server certificate for
// 127.0.0.1, host pairs with chosen subjects and validity (made under faketime for
// one that has expired or is not yet valid), a key that belongs to no certificate.

#include <cstdint>
#include <filesystem>
#include <string>

struct CertificateAuthority {
    std::string certificateFile;
    std::string keyFile;
};

struct CertificatePair {
    std::string certificateFile;
    std::string keyFile;  // mode 0600
};

// A self-signed CA in `dir`, valid for a week from now.
CertificateAuthority makeAuthority(const std::filesystem::path& dir, const std::string& name);

// A server certificate for 127.0.0.1 signed by `ca`.
CertificatePair makeServerPair(const std::filesystem::path& dir, const CertificateAuthority& ca);

// A client pair for `subject` ("/O=Fleet/CN=host-1") signed by `ca`, valid for
// `days` from `start` (seconds since 1970; 0: now), with an EC key, or an RSA key
// (2048 bits) when `rsa`. Throws when openssl fails.
CertificatePair makeClientPair(const std::filesystem::path& dir, const std::string& name, const std::string& subject,
                               const CertificateAuthority& ca, int days = 2, int64_t start = 0, bool rsa = false);

// The pair's key encrypted (AES-256) with `password`, in `dir/name.key` (0600).
std::string encryptedKey(const std::filesystem::path& dir, const std::string& name, const CertificatePair& pair,
                         const std::string& password);

// An EC key of its own, in `dir/name.key` (0600).
std::string makeLoneKey(const std::filesystem::path& dir, const std::string& name);
