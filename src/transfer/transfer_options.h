#pragma once
// setTransferOptions: the libcurl options that every transfer of the agent takes
// from its settings (time limit, certificate checks, proxy), set in one place for
// the exchanges, the package download and the metadata request.

#include <curl/curl.h>

#include "transfer/transfer_settings.h"

// How a transfer reaches its server.
enum class TransferRoute {
    Proxied,  // through settings.proxy, unless settings.noProxy names the host
    Direct,   // never through a proxy, whatever the settings or the environment say
};

// Sets CURLOPT_TIMEOUT to settings.timeout. With tls: CURLOPT_SSL_VERIFYPEER 1,
// best-effort revocation (CURLSSLOPT_REVOKE_BEST_EFFORT) and, when useCA is not 0,
// CURLOPT_CAINFO caPath (an empty caPath is passed as it is, and verification then
// fails); with useCA 0 the TLS library's trust store decides, and host-name
// verification stays at libcurl's default. Proxied: CURLOPT_PROXY and
// CURLOPT_NOPROXY from the settings; Direct: CURLOPT_PROXY "" only. Either way the
// proxy is set, so libcurl never takes one from the environment. The settings'
// strings must outlive the transfer.
void setTransferOptions(CURL* handle, const TransferSettings& settings, TransferRoute route, bool tls);
