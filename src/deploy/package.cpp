#include "deploy/package.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <new>

#include "deploy/package_digests.h"
#include "deploy/signature.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "log/secret.h"
#include "log/status_message.h"
#include "platform/files.h"

namespace {

// The most of a signature file that is read; a minisign signature is under 400
// bytes with a short trusted comment.
constexpr size_t kSignatureLimit = 4096;

// libcurl's receive buffer. Larger blocks mean fewer callbacks and writes for a big
// package; the bytes stored are the same.
constexpr long kReceiveBuffer = 100 * 1024;

// The package file's stdio buffer. libcurl hands the body to the write callback in
// pieces of at most 16 KiB, which the default 4 KiB buffer turns into two write
// calls each; collecting 128 KiB per write call takes a quarter off the time of
// storing a large package. The bytes stored are the same.
constexpr size_t kWriteBuffer = 128 * 1024;

// A short count makes libcurl end the transfer with its write error.
size_t writeBlock(char* data, size_t size, size_t count, void* file) {
    return fwrite(data, size, count, static_cast<FILE*>(file));
}

void failWithStatusMessage() { logStatusMessage(kError); }

// A package that failed its download or its check is never run, and may be anything
// a server sent (an error page, a local file): it does not stay on disk.
void removePackageFile() { platform::deleteFile(kPackageFile); }

// Only http and https, also for a redirect should one ever be followed: file://
// would copy a local file, and other schemes send chosen bytes to local ports.
void allowOnlyHttp(CURL* curl) {
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
}

// The options a package and its signature share: address, schemes, whole-transfer
// limit, TLS and proxy. The strings must outlive the transfer.
void setTransferOptions(CURL* curl, const DeploySettings& settings, const std::string& uri) {
    curl_easy_setopt(curl, CURLOPT_URL, uri.c_str());
    allowOnlyHttp(curl);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(settings.timeout));
    if (uri.compare(0, 8, "https://") == 0) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        // As for the exchanges: revocation where Schannel can check it.
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
        if (settings.useCA != 0) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caPath.c_str());
    }
    // Set on every download, so libcurl never takes a proxy from the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, settings.proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, settings.noProxy.c_str());
}

// Where minisign -S puts the signature of a file: beside it, ".minisig" added to
// its name, so before any query or fragment of the address.
std::string signatureUri(const std::string& uri) {
    const size_t cut = uri.find_first_of("?#");
    if (cut == std::string::npos) return uri + ".minisig";
    return uri.substr(0, cut) + ".minisig" + uri.substr(cut);
}

struct SignatureBody {
    std::string text;
    bool tooLarge = false;
};

// A short count ends the transfer once the body passes the limit.
size_t collectSignature(char* data, size_t size, size_t count, void* target) {
    SignatureBody& body = *static_cast<SignatureBody*>(target);
    const size_t bytes = size * count;
    if (bytes > kSignatureLimit - body.text.size()) {
        body.tooLarge = true;
        return 0;
    }
    body.text.append(data, bytes);
    return bytes;
}

// Sets "signature check error: <reason>." in StatusMessage and logs it.
void failSignatureCheck(const std::string& reason) {
    formatStatusMessage("signature check error: %s.", reason.c_str());
    failWithStatusMessage();
}

// The signature file's text, or false with the failure reported.
bool fetchSignature(const DeploySettings& settings, const std::string& uri, std::string& text) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        failSignatureCheck("no signature, curl_easy_init() fail");
        return false;
    }
    const std::string address = signatureUri(uri);
    SignatureBody body;
    setTransferOptions(curl, settings, address);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE, static_cast<long>(kSignatureLimit));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectSignature);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // The status first: an error page may be larger than any signature.
    if (status != 0 && status != 200) {
        failSignatureCheck("no signature, http code: " + std::to_string(status));
        return false;
    }
    if (body.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        failSignatureCheck("signature larger than 4096 bytes");
        return false;
    }
    if (code != CURLE_OK || status != 200) {
        failSignatureCheck(std::string("no signature, ") + curl_easy_strerror(code));
        return false;
    }
    text = std::move(body.text);
    return true;
}

// The signature check of a package whose MD5 matched.
bool signatureMatches(const DeploySettings& settings, const std::string& uri, const FileHashBytes& hash,
                      std::string* signature) {
    std::string text;
    if (!fetchSignature(settings, uri, text)) return false;
    const SignatureCheck check = checkSignature(text, hash, settings.packageKeys.keys);
    if (check.fault != SignatureFault::None) {
        failSignatureCheck(signatureFaultText(check));
        return false;
    }
    getLogger().logLine(kInfo, "signature check succ, key id: %s, trusted comment: \"%s\"\n",
                        keyIdText(check.keyId).c_str(), quotedText(check.trustedComment).c_str());
    if (signature != nullptr) *signature = std::move(text);
    return true;
}

}  // namespace

int downloadPackage(const DeploySettings& settings, const std::string& uri) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        setStatusMessage("download file error: curl_easy_init() fail.");
        failWithStatusMessage();
        return -1;
    }
    FILE* file = platform::createPrivateFile(kPackageFile);
    if (file == nullptr) {
        formatStatusMessage("download file error: open local file fail, errno = %lu.",
                            static_cast<unsigned long>(platform::lastErrorCode()));
        failWithStatusMessage();
        curl_easy_cleanup(curl);
        return -1;
    }
    // Without memory for it the stream keeps its default buffer. Freed after fclose.
    std::unique_ptr<char[]> writeBuffer(new (std::nothrow) char[kWriteBuffer]);
    if (writeBuffer) setvbuf(file, writeBuffer.get(), _IOFBF, kWriteBuffer);

    setTransferOptions(curl, settings, uri);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBlock);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);

    bool stored = false;
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        formatStatusMessage("download file error: %s.", curl_easy_strerror(code));
    } else {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) {
            formatStatusMessage("download file error, http code: %d.", static_cast<int>(status));
        } else {
            stored = true;
        }
    }
    if (stored) {
        getLogger().logLine(kInfo, "download file %s succ.\n", quotedUrl(uri).c_str());
    } else {
        failWithStatusMessage();
    }
    fclose(file);
    curl_easy_cleanup(curl);
    if (!stored) removePackageFile();
    return stored ? 0 : -1;
}

int verifyPackage(const std::string& md5) { return verifyPackage(DeploySettings{}, "", md5); }

int verifyPackage(const DeploySettings& settings, const std::string& uri, const std::string& md5,
                  std::string* signature) {
    const PackageKeys& keys = settings.packageKeys;
    if (keys.required() && !keys.usable()) {
        failSignatureCheck("no valid key configured");
        removePackageFile();
        return -1;
    }
    PackageDigests digests;
    if (!digestPackageFile(kPackageFile, keys.required(), digests)) {
        setStatusMessage("md5 check error: open local file fail.");
        failWithStatusMessage();
        return -1;
    }
    const std::string& local = digests.md5;

    if (local != md5) {
        formatStatusMessage("md5 check error, local: %s, remote: %s.", local.c_str(), maskSecret(md5).c_str());
        failWithStatusMessage();
        removePackageFile();
        return -1;
    }
    getLogger().logLine(kInfo, "md5 check succ, digest: %s\n", local.c_str());
    if (keys.required() && !signatureMatches(settings, uri, digests.hash, signature)) {
        removePackageFile();
        return -1;
    }
    return 0;
}
