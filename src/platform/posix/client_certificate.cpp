#include "platform/client_certificate.h"

#include "platform/paths.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>

namespace platform {
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

std::unique_ptr<BIO, BioFree> memoryOf(const std::string& text) {
    return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Gives OpenSSL the setting's password, so that it never asks on a terminal.
int passwordCallback(char* buffer, int size, int, void* data) {
    const std::string& password = *static_cast<const std::string*>(data);
    if (password.empty() || password.size() > static_cast<size_t>(size)) return 0;
    // OpenSSL takes the returned length: the password needs no terminating NUL.
    std::memcpy(buffer, password.data(), password.size());  // NOLINT(bugprone-not-null-terminated-result)
    return static_cast<int>(password.size());
}

std::string nameText(const X509_NAME* name) {
    std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
    if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) return "";
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

bool secondsOf(const ASN1_TIME* time, int64_t& seconds) {
    std::tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return false;
    seconds = daysFromCivil(parts.tm_year + 1900, static_cast<unsigned>(parts.tm_mon + 1),
                            static_cast<unsigned>(parts.tm_mday)) *
                  86400 +
              parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec;
    return true;
}

}  // namespace

const char* const kCertificateBlobType = "PEM";

std::string readCertificatePair(const std::string& certificate, const std::string& key, const std::string& password,
                                CertificateFacts& facts) {
    std::string passwordCopy = password;
    std::unique_ptr<X509, X509Free> parsed;
    if (auto in = memoryOf(certificate)) {
        parsed.reset(PEM_read_bio_X509(in.get(), nullptr, passwordCallback, &passwordCopy));
    }
    std::unique_ptr<EVP_PKEY, KeyFree> privateKey;
    if (auto in = memoryOf(key.empty() ? certificate : key)) {
        privateKey.reset(PEM_read_bio_PrivateKey(in.get(), nullptr, passwordCallback, &passwordCopy));
    }
    ERR_clear_error();
    if (!parsed) return "the certificate is not a PEM certificate";
    if (!privateKey) {
        return password.empty() ? "the key is not a PEM private key, or it is encrypted and clientKeyPassword is empty"
                                : "the key is not a PEM private key, or clientKeyPassword does not open it";
    }
    if (X509_check_private_key(parsed.get(), privateKey.get()) != 1) {
        ERR_clear_error();
        return "the key does not match the certificate";
    }
    facts.subject = nameText(X509_get_subject_name(parsed.get()));
    facts.issuer = nameText(X509_get_issuer_name(parsed.get()));
    if (!secondsOf(X509_get0_notBefore(parsed.get()), facts.notBefore) ||
        !secondsOf(X509_get0_notAfter(parsed.get()), facts.notAfter)) {
        return "the certificate's validity dates cannot be read";
    }
    return "";
}

std::string exposedFileFault(const std::string& path, bool secret) {
    if (geteuid() != 0) return "";
    // Writing: the file and every folder on its way, as for the agent's own files.
    std::string written = trustFault(pathTrust(path));
    if (!written.empty() || !secret) return written;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "";
    // The root group holds root alone.
    const mode_t readers = S_IROTH | (info.st_gid == 0 ? 0 : S_IRGRP);
    return (info.st_mode & readers) != 0 ? "it can be read by other users" : "";
}

}  // namespace platform
