#include "client/tls_settings.h"

void applyTlsSettings(CURL* handle, int32_t useCA, const std::string& caPath) {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // Schannel (Windows) also checks revocation and by default fails when it cannot
    // (a private CA without a distribution point, a host without internet access);
    // then only the chain decides, as with OpenSSL, which checks no revocation.
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (useCA != 0) curl_easy_setopt(handle, CURLOPT_CAINFO, caPath.c_str());
}
