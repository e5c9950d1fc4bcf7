#include "client/host_identity.h"

#include <curl/curl.h>

#include <cstdio>

#include "client/response_buffer.h"
#include "log/logger.h"
#include "platform/clock.h"
#include "transfer/transfer_options.h"

namespace {

std::string instanceUuid;
std::string macAddressText;

// An instance identifier is a few dozen characters. Every payload carries the uuid,
// so a larger answer would grow every request the agent makes for the rest of its life.
constexpr uint32_t kMaxUuidSize = 4096;

void exitForUuidError(const char* reason) {
    getLogger().logLine(kError, "active exit because get uuid error: %s\n", reason);
    platform::exitProcess(1);
}

}  // namespace

const std::string& getInstanceUuid(const std::string& metadataHost, const TransferSettings& transfer) {
    if (!instanceUuid.empty()) return instanceUuid;

    CURL* handle = curl_easy_init();
    if (handle == nullptr) return instanceUuid;

    const std::string url = "http://" + metadataHost + "/latest/meta-data/uuid";
    ResponseBuffer buffer;
    buffer.limit = kMaxUuidSize;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // The metadata service answers only the instance itself: never through a proxy.
    setTransferOptions(handle, transfer, TransferRoute::Direct, false);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectResponse);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &buffer);

    CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(handle);
    if (buffer.overLimit) {
        releaseResponse(buffer);
        char reason[64];
        (void)std::snprintf(reason, sizeof reason, "answer longer than %u bytes", static_cast<unsigned>(kMaxUuidSize));
        exitForUuidError(reason);
        return instanceUuid;
    }
    if (code != CURLE_OK) {
        releaseResponse(buffer);
        exitForUuidError(curl_easy_strerror(code));
        return instanceUuid;
    }
    // An error page or a redirect is not an identity, whatever its body says.
    if (status != 200) {
        releaseResponse(buffer);
        char reason[64];
        (void)std::snprintf(reason, sizeof reason, "HTTP status %ld", status);
        exitForUuidError(reason);
        return instanceUuid;
    }
    if (buffer.size == 0) {
        releaseResponse(buffer);
        getLogger().logLine(kError, "active exit because metadata return empty string\n");
        platform::exitProcess(1);
        return instanceUuid;
    }
    instanceUuid = buffer.data;
    releaseResponse(buffer);
    return instanceUuid;
}

const std::string& getMacAddress() {
    if (!macAddressText.empty()) return macAddressText;
    std::vector<platform::NetworkAdapter> adapters;
    if (!platform::listAdapters(adapters)) return macAddressText;
    macAddressText = formatMacAddress(firstEthernetAddress(adapters));
    return macAddressText;
}

std::string formatMacAddress(const std::vector<uint8_t>& address) {
    std::string text;
    for (size_t i = 0; i < address.size(); ++i) {
        char pair[3];
        (void)std::snprintf(pair, sizeof pair, "%02X", address[i]);
        text += pair;
        if (i + 1 < address.size()) text += ':';
    }
    return text;
}

std::vector<uint8_t> firstEthernetAddress(const std::vector<platform::NetworkAdapter>& adapters) {
    for (const platform::NetworkAdapter& adapter : adapters) {
        if (adapter.type == platform::kAdapterEthernet) return adapter.address;
    }
    return {};
}

void resetHostIdentityForTests() {
    instanceUuid.clear();
    macAddressText.clear();
}
