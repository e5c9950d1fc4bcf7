#include "client/client_pair.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "log/formatted_text.h"
#include "log/lifecycle_events.h"
#include "log/logger.h"
#include "log/quoted_text.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

// A certificate and its key are a few KiB; a chain of several certificates a few more.
constexpr size_t kLargestPairFile = 1024 * 1024;
constexpr int64_t kDay = 86400;
// The warning comes when less than a third of the lifetime or this, whichever is
// sooner, remains.
constexpr int64_t kWarningWindow = 14 * kDay;

bool beginsWithStoreLocation(const std::string& name) {
    std::string head = name.substr(0, 13);
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return head == "localmachine\\";
}

void civilFromDays(int64_t days, int& year, int& month, int& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

void setBlob(CURL* handle, CURLoption option, const std::string& bytes) {
    curl_blob blob{const_cast<char*>(bytes.data()), bytes.size(), CURL_BLOB_COPY};
    curl_easy_setopt(handle, option, &blob);
}

}  // namespace

std::string utcDateText(int64_t seconds) {
    int64_t days = seconds / kDay;
    int64_t rest = seconds % kDay;
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    int year = 0, month = 0, day = 0;
    civilFromDays(days, year, month, day);
    char text[64];
    (void)std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", year, month, day,
                        static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return text;
}

namespace {

// "https://host:port" of an address, in lower case; empty for one that is not https.
std::string serverOf(const std::string& address) {
    if (address.compare(0, 8, "https://") != 0) return "";
    std::string server = address.substr(0, address.find_first_of("/?#", 8));
    std::transform(server.begin(), server.end(), server.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return server.size() > 8 ? server : "";
}

}  // namespace

bool sameServer(const std::string& uri, const std::string& url) {
    const std::string server = serverOf(url);
    return !server.empty() && serverOf(uri) == server;
}

ClientPair::ClientPair(ClientPairFiles files)
    : files_(std::move(files)), storeCertificate_(beginsWithStoreLocation(files_.certificate)) {}

std::string ClientPair::readFiles(std::string& certificate, std::string& key) const {
    // The certificate's file holds the key too when clientKey is empty (a PFX file).
    const bool separateKey = !files_.key.empty();
    for (const auto& [path, text, secret] :
         {std::make_tuple(&files_.certificate, &certificate, !separateKey), std::make_tuple(&files_.key, &key, true)}) {
        if (path->empty()) continue;
        if (!platform::readFileUpTo(*path, kLargestPairFile, *text)) {
            return "the file " + quotedText(*path) + " cannot be read";
        }
        const std::string exposed = platform::exposedFileFault(*path, secret);
        if (!exposed.empty()) return "the file " + quotedText(*path) + " is not safe: " + exposed;
    }
    return "";
}

std::string ClientPair::judge(const std::string& certificate, const std::string& key,
                              platform::CertificateFacts& facts) const {
    std::string fault = platform::readCertificatePair(certificate, key, files_.password, facts);
    if (!fault.empty()) return fault;
    const int64_t now = platform::currentTime();
    if (now < facts.notBefore) return "the certificate is not valid before " + utcDateText(facts.notBefore);
    if (now >= facts.notAfter) return "the certificate expired on " + utcDateText(facts.notAfter);
    return "";
}

void ClientPair::refresh() {
    if (storeCertificate_) return;
    std::string certificate;
    std::string key;
    const std::string unreadable = readFiles(certificate, key);
    // The fault is part of what was seen: a file made safe again is judged again.
    const std::string seen = unreadable + '\0' + certificate + '\0' + key;
    if (seen == lastSeen_) return;
    lastSeen_ = seen;
    platform::CertificateFacts facts;
    const std::string fault = unreadable.empty() ? judge(certificate, key, facts) : unreadable;
    if (fault.empty()) {
        inUse_ = Pair{std::move(certificate), std::move(key), facts};
        lastWarning_ = 0;
        getLogger().logLine(kInfo, "client certificate in use: subject %s, issuer %s, valid until %s\n",
                            quotedText(facts.subject).c_str(), quotedText(facts.issuer).c_str(),
                            utcDateText(facts.notAfter).c_str());
        return;
    }
    if (inUse_) {
        getLogger().logLine(kError,
                            "client certificate refused: %s; the one in use (subject %s, valid until %s) stays\n",
                            fault.c_str(), quotedText(inUse_->facts.subject).c_str(),
                            utcDateText(inUse_->facts.notAfter).c_str());
    } else {
        getLogger().logLine(kError, "client certificate refused: %s; the exchanges go without one\n", fault.c_str());
    }
}

void ClientPair::logExpiry() {
    if (!inUse_) return;
    const platform::CertificateFacts& facts = inUse_->facts;
    const int64_t now = platform::currentTime();
    if (now >= facts.notAfter) {
        const std::string text = formattedText("client certificate expired on %s: subject %s",
                                               utcDateText(facts.notAfter).c_str(), quotedText(facts.subject).c_str());
        getLogger().logLine(kError, "%s\n", text.c_str());
        // The line at every exchange; the system's log once a day, as the warning.
        if (lastExpiredEvent_ == 0 || now - lastExpiredEvent_ >= kDay) {
            lastExpiredEvent_ = now;
            recordLifecycle(Lifecycle::ClientCertificateExpired, text);
        }
        return;
    }
    const int64_t window = std::min(kWarningWindow, (facts.notAfter - facts.notBefore) / 3);
    if (facts.notAfter - now >= window) return;
    if (lastWarning_ != 0 && now - lastWarning_ < kDay) return;
    lastWarning_ = now;
    const std::string text = formattedText("client certificate expires on %s, renew it: subject %s",
                                           utcDateText(facts.notAfter).c_str(), quotedText(facts.subject).c_str());
    getLogger().logLine(kError, "%s\n", text.c_str());
    recordLifecycle(Lifecycle::ClientCertificateExpiring, text);
}

void ClientPair::presentTo(CURL* handle) {
    if (storeCertificate_) {
        // Schannel finds the certificate and its key in the store by this name.
        curl_easy_setopt(handle, CURLOPT_SSLCERT, files_.certificate.c_str());
        if (!files_.password.empty()) curl_easy_setopt(handle, CURLOPT_KEYPASSWD, files_.password.c_str());
        return;
    }
    refresh();
    logExpiry();
    if (!inUse_) return;
    setBlob(handle, CURLOPT_SSLCERT_BLOB, inUse_->certificate);
    curl_easy_setopt(handle, CURLOPT_SSLCERTTYPE, platform::kCertificateBlobType);
    if (!inUse_->key.empty()) {
        setBlob(handle, CURLOPT_SSLKEY_BLOB, inUse_->key);
        curl_easy_setopt(handle, CURLOPT_SSLKEYTYPE, "PEM");
    }
    if (!files_.password.empty()) curl_easy_setopt(handle, CURLOPT_KEYPASSWD, files_.password.c_str());
}

ClientCertificateState ClientPair::inUse() const {
    if (storeCertificate_) return ClientCertificateState{true, files_.certificate, "", "", 0};
    if (!inUse_) return ClientCertificateState{};
    return ClientCertificateState{true, "", inUse_->facts.subject, inUse_->facts.issuer, inUse_->facts.notAfter};
}
