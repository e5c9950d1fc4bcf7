#include "deploy/package.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "deploy/disk_room.h"
#include "deploy/package_digests.h"
#include "deploy/signature.h"
#include "log/lifecycle_events.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "log/secret.h"
#include "log/status_message.h"
#include "platform/disk_space.h"
#include "platform/files.h"
#include "transfer/transfer_options.h"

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

// Every package byte stored, for the metrics; the agent's one work thread adds.
uint64_t bytesDownloaded = 0;

// Why the write callback ended a transfer.
enum class PackageStop {
    None,
    NoRoom,    // the Content-Length, or an unsized body so far, passes the room above the reserve
    TooLarge,  // an unsized body passes maxPackageSize
    DiskFull,  // the file system refused a write for want of space
};

// The package file and what may be written into it.
struct PackageSink {
    CURL* curl = nullptr;
    FILE* file = nullptr;
    DiskRoom disk;
    uint64_t maxSize = 0;  // 0: no limit
    uint64_t written = 0;
    int64_t contentLength = -1;
    bool lengthChecked = false;
    PackageStop stop = PackageStop::None;
};

// A short count makes libcurl end the transfer with its write error. The first
// block comes after the headers: a Content-Length that does not fit above the
// reserve ends the transfer before a byte is written. A body without one is held
// to the same room, and to maxPackageSize; libcurl holds a Content-Length to
// maxPackageSize itself (CURLOPT_MAXFILESIZE_LARGE), and a newer libcurl than
// some we build with also an unsized body, which the count here covers.
size_t writeBlock(char* data, size_t size, size_t count, void* target) {
    PackageSink& sink = *static_cast<PackageSink*>(target);
    const uint64_t bytes = static_cast<uint64_t>(size) * count;
    if (!sink.lengthChecked) {
        sink.lengthChecked = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) {
            sink.contentLength = length;
        }
        if (sink.contentLength >= 0 && !sink.disk.fits(static_cast<uint64_t>(sink.contentLength))) {
            sink.stop = PackageStop::NoRoom;
            return 0;
        }
    }
    if (!sink.disk.fits(sink.written + bytes)) {
        sink.stop = PackageStop::NoRoom;
        return 0;
    }
    if (sink.maxSize != 0 && sink.written + bytes > sink.maxSize) {
        sink.stop = PackageStop::TooLarge;
        return 0;
    }
    const size_t stored = fwrite(data, 1, static_cast<size_t>(bytes), sink.file);
    sink.written += stored;
    bytesDownloaded += stored;
    if (stored < bytes && platform::lastWriteRanOutOfSpace()) sink.stop = PackageStop::DiskFull;
    return stored;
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
void setDownloadOptions(CURL* curl, const DeploySettings& settings, const std::string& uri) {
    curl_easy_setopt(curl, CURLOPT_URL, uri.c_str());
    allowOnlyHttp(curl);
    const bool https = uri.compare(0, 8, "https://") == 0;
    setTransferOptions(curl, settings.transfer, TransferRoute::Proxied, https);
    if (https && settings.presentClientCertificate) settings.presentClientCertificate(curl, uri);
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
    recordLifecycle(Lifecycle::PackageRefused, statusMessage());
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
    setDownloadOptions(curl, settings, address);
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

namespace {

// The package's folder: the working directory, where kPackageFile lies.
const char* const kPackageFolder = ".";

// The failure text of a transfer that the sink or libcurl ended, or empty.
std::string stopText(const PackageSink& sink, CURLcode code) {
    switch (sink.stop) {
        case PackageStop::NoRoom:
            if (sink.contentLength >= 0) {
                return "download file error: " +
                       notEnoughSpaceText(static_cast<uint64_t>(sink.contentLength), sink.disk.free) + ".";
            }
            return "download file error: " + notEnoughSpaceText(sink.disk.room(), sink.disk.free, true) + ".";
        case PackageStop::TooLarge:
            break;
        case PackageStop::DiskFull:
            return std::string();
        case PackageStop::None:
            if (code != CURLE_FILESIZE_EXCEEDED) return std::string();
            break;
    }
    return "download file error: the package is larger than maxPackageSize, " + std::to_string(sink.maxSize) +
           " bytes.";
}

}  // namespace

int downloadPackage(const DeploySettings& settings, const std::string& uri) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        setStatusMessage("download file error: curl_easy_init() fail.");
        failWithStatusMessage();
        return -1;
    }
    // A host that ran out of space fetches nothing until something has freed some:
    // every try would fill the disk again.
    PackageSink sink;
    sink.disk = diskRoomOf(kPackageFolder);
    if (stillShortOfSpace(sink.disk)) {
        formatStatusMessage(
            "download file error: not enough disk space, free: %llu bytes, no more than when a "
            "download last ran out of it; nothing is fetched until it grows.",
            static_cast<unsigned long long>(sink.disk.free));
        failWithStatusMessage();
        recordLifecycle(Lifecycle::DiskFull, statusMessage());
        curl_easy_cleanup(curl);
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
    if (writeBuffer) (void)setvbuf(file, writeBuffer.get(), _IOFBF, kWriteBuffer);

    sink.curl = curl;
    sink.file = file;
    sink.maxSize = settings.maxPackageSize;
    setDownloadOptions(curl, settings, uri);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBlock);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    if (sink.maxSize != 0) {
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.maxSize));
    }

    const CURLcode code = curl_easy_perform(curl);
    // What the stream still buffers reaches the disk here, where a full disk can
    // also refuse it.
    const bool flushed = fflush(file) == 0;
    if (!flushed && sink.stop == PackageStop::None && platform::lastWriteRanOutOfSpace()) {
        sink.stop = PackageStop::DiskFull;
    }
    const bool closed = fclose(file) == 0 && flushed;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);

    std::string failure = stopText(sink, code);
    bool shortOfSpace = false;
    // The last branch gives this one's text again, for a transfer that stopped for
    // no other reason: the order of the tests decides which text wins.
    if (!failure.empty() && status != 200) {  // NOLINT(bugprone-branch-clone)
        // An error page too large to keep is still an error page, and says nothing
        // of the package's size.
        failure = "download file error, http code: " + std::to_string(status) + ".";
    } else if (!failure.empty()) {
        if (sink.stop == PackageStop::NoRoom) {
            rememberSpaceShortage(sink.disk.free);
            shortOfSpace = true;
        }
    } else if (sink.stop == PackageStop::DiskFull) {
        // Figures after the partial file is gone, so that they show what the next
        // download finds.
        removePackageFile();
        const DiskRoom after = diskRoomOf(kPackageFolder);
        rememberSpaceShortage(after.free);
        shortOfSpace = true;
        failure = "download file error: disk full after " + std::to_string(sink.written) +
                  " bytes, the partial package is removed, free: " + std::to_string(after.free) + " bytes.";
    } else if (code != CURLE_OK) {
        failure = std::string("download file error: ") + curl_easy_strerror(code) + ".";
    } else if (status != 200) {
        failure = "download file error, http code: " + std::to_string(status) + ".";
    } else if (!closed) {
        failure = "download file error: close local file fail, errno = " + std::to_string(platform::lastErrorCode()) +
                  ".";
    }
    if (failure.empty()) {
        getLogger().logLine(kInfo, "download file %s succ.\n", quotedUrl(uri).c_str());
        return 0;
    }
    setStatusMessage(failure.c_str());
    failWithStatusMessage();
    if (shortOfSpace) recordLifecycle(Lifecycle::DiskFull, statusMessage());
    removePackageFile();
    return -1;
}

uint64_t packageBytesDownloaded() { return bytesDownloaded; }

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
