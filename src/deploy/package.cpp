#include "deploy/package.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <new>

#include "deploy/md5.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "log/secret.h"
#include "log/status_message.h"
#include "platform/files.h"

namespace {

constexpr size_t kReadBlock = 4096;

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

int verifyPackage(const std::string& md5) {
    FILE* file = platform::openFile(kPackageFile, "rb");
    if (file == nullptr) {
        setStatusMessage("md5 check error: open local file fail.");
        failWithStatusMessage();
        return -1;
    }
    Md5 digest;
    char block[kReadBlock] = {};
    // A read error ends the reading like the end of the file; the digest then
    // cannot match.
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0) {
        digest.update(block, static_cast<uint32_t>(got));
    }
    digest.finish();
    const std::string local = digest.hexDigest();

    int result = 0;
    if (local != md5) {
        formatStatusMessage("md5 check error, local: %s, remote: %s.", local.c_str(), maskSecret(md5).c_str());
        failWithStatusMessage();
        result = -1;
    } else {
        getLogger().logLine(kInfo, "md5 check succ, digest: %s\n", local.c_str());
    }
    fclose(file);
    if (result != 0) removePackageFile();
    return result;
}
