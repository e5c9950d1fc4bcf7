#include "transfer/transfer_options.h"

void setTransferOptions(CURL* handle, const TransferSettings& settings, TransferRoute route, bool tls) {
    // A server that accepts but never answers would otherwise hold the agent's only
    // thread for ever.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(settings.timeout));
    if (tls) {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        // Schannel (Windows) also checks revocation and by default fails when it cannot
        // (a private CA without a distribution point, a host without internet access);
        // then only the chain decides, as with OpenSSL, which checks no revocation.
        curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
        if (settings.useCA != 0) curl_easy_setopt(handle, CURLOPT_CAINFO, settings.caPath.c_str());
    }
    if (route == TransferRoute::Direct) {
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
        return;
    }
    curl_easy_setopt(handle, CURLOPT_PROXY, settings.proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, settings.noProxy.c_str());
}
