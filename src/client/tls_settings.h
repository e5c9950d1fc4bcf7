#pragma once
// The rule for transfers to https addresses: always verify the server's certificate
// and host name, against the CA file when one is configured.

#include <curl/curl.h>

#include <cstdint>
#include <string>

// Sets CURLOPT_SSL_VERIFYPEER to 1 and, when useCA is not 0, CURLOPT_CAINFO to
// caPath (an empty caPath is passed as it is, and verification then fails). With
// useCA 0 the TLS library's default trust store is used. Host-name verification
// stays at libcurl's default, which requires the certificate to name the host.
void applyTlsSettings(CURL* handle, int32_t useCA, const std::string& caPath);
