#pragma once
// The settings every transfer of the agent goes with: its time limit, the trust
// anchors of an https address and the proxy. Plain data, so that the settings
// table can point into it.

#include <cstdint>
#include <string>

struct TransferSettings {
    int32_t timeout = 30;  // whole-transfer limit, seconds
    int32_t useCA = 0;     // https address: nonzero makes caPath the trust anchors
    std::string caPath;    // PEM CA bundle for useCA; empty unless useCA is 1
    std::string proxy;     // HTTP(S) proxy; empty: none
    std::string noProxy;   // libcurl's no-proxy list: hosts that go direct
};
