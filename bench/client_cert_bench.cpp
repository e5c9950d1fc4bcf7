// Time of an exchange over TLS with and without the host's client certificate, and
// with TLS session reuse off (what the agent does: a new handle, and so a full
// handshake, for every exchange) and on (one libcurl share of TLS sessions across
// the exchanges, as a possible change would add). Each exchange posts a small
// envelope with the agent's TLS options (setTransferOptions, and ClientPair::presentTo
// with its check of the files before each exchange) to a loopback server that
// closes the connection after each answer.
//
// usage: client_cert_bench --url URL --ca FILE [--cert FILE --key FILE] [--count N] [--reuse 0|1]
// Prints one line: the settings, the exchanges that succeeded, and the mean time of one.

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "client/client_pair.h"
#include "transfer/transfer_options.h"

namespace {

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

int main(int argc, char** argv) {
    std::string url, ca, cert, key;
    int count = 300;
    bool reuse = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--url") url = value;
        else if (name == "--ca") ca = value;
        else if (name == "--cert") cert = value;
        else if (name == "--key") key = value;
        else if (name == "--count") count = std::atoi(value.c_str());
        else if (name == "--reuse") reuse = value == "1";
    }
    if (url.empty() || ca.empty() || count <= 0) {
        std::fprintf(
            stderr,
            "usage: client_cert_bench --url URL --ca FILE [--cert FILE --key FILE] [--count N] [--reuse 0|1]\n");
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::unique_ptr<ClientPair> pair;
    if (!cert.empty()) pair = std::make_unique<ClientPair>(ClientPairFiles{cert, key, ""});
    CURLSH* share = nullptr;
    if (reuse) {
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    TransferSettings transfer;
    transfer.timeout = 10;
    transfer.useCA = 1;
    transfer.caPath = ca;
    const std::string body = R"({"callee":"ResetState","caller":"bench","password":"","para":{"uuid":"bench"}})";
    int succeeded = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        CURL* handle = curl_easy_init();
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        setTransferOptions(handle, transfer, TransferRoute::Direct, true);
        if (pair) pair->presentTo(handle);
        if (share != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, share);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
        if (curl_easy_perform(handle) == CURLE_OK) ++succeeded;
        curl_easy_cleanup(handle);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (share != nullptr) curl_share_cleanup(share);
    std::printf("cert %s, reuse %s: %d of %d exchanges, %.3f ms each\n", pair ? "yes" : "no", reuse ? "on" : "off",
                succeeded, count, 1000.0 * seconds / count);
    curl_global_cleanup();
    return succeeded == count ? 0 : 1;
}
