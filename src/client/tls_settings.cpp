#include "client/tls_settings.h"

void applyTlsSettings(CURL* handle, int32_t useCA, const std::string& caPath) {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    if (useCA != 0) curl_easy_setopt(handle, CURLOPT_CAINFO, caPath.c_str());
}
