#include "platform/client_certificate.h"

#include <windows.h>

#include <wincrypt.h>

#include <string>
#include <vector>

#include "platform/win32/wide_text.h"

namespace platform {
namespace {

std::string nameText(CERT_NAME_BLOB* name) {
    const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_COMMA_FLAG;
    const DWORD length = CertNameToStrA(X509_ASN_ENCODING, name, type, nullptr, 0);
    if (length <= 1) return "";
    std::vector<char> text(length);
    CertNameToStrA(X509_ASN_ENCODING, name, type, text.data(), length);
    return std::string(text.data());
}

int64_t secondsOf(const FILETIME& time) {
    const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

// The certificate of the file that has its private key with it. The handle is kept
// with the certificate's context (CACHE) and goes with it.
bool hasPrivateKey(PCCERT_CONTEXT certificate) {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD keyKind = 0;
    BOOL mustFree = FALSE;
    return CryptAcquireCertificatePrivateKey(certificate,
                                             CRYPT_ACQUIRE_CACHE_FLAG | CRYPT_ACQUIRE_SILENT_FLAG |
                                                 CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG,
                                             nullptr, &key, &keyKind, &mustFree) != FALSE;
}

}  // namespace

const char* const kCertificateBlobType = "P12";

std::string readCertificatePair(const std::string& certificate, const std::string&, const std::string& password,
                                CertificateFacts& facts) {
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(certificate.size()),
                         reinterpret_cast<BYTE*>(const_cast<char*>(certificate.data()))};
    if (!PFXIsPFXBlob(&blob)) return "the certificate is not a PFX file";
    const std::wstring widePassword = win32::wideFromUtf8(password);
    // Opened in memory only: nothing of the key is left in the system's key store.
    HCERTSTORE store = PFXImportCertStore(&blob, widePassword.c_str(), PKCS12_NO_PERSIST_KEY);
    if (store == nullptr) {
        return "the PFX file cannot be opened (error " + std::to_string(GetLastError()) +
               "): clientKeyPassword does not open it, or it is damaged";
    }
    std::string fault = "the PFX file holds no certificate with its private key";
    for (PCCERT_CONTEXT each = CertEnumCertificatesInStore(store, nullptr); each != nullptr;
         each = CertEnumCertificatesInStore(store, each)) {
        if (!hasPrivateKey(each)) continue;
        facts.subject = nameText(&each->pCertInfo->Subject);
        facts.issuer = nameText(&each->pCertInfo->Issuer);
        facts.notBefore = secondsOf(each->pCertInfo->NotBefore);
        facts.notAfter = secondsOf(each->pCertInfo->NotAfter);
        fault.clear();
        CertFreeCertificateContext(each);
        break;
    }
    CertCloseStore(store, 0);
    return fault;
}

std::string exposedFileFault(const std::string& path, bool) { return trustFault(pathTrust(path)); }

}  // namespace platform
