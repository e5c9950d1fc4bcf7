#pragma once
// The settings the control-server client works with, filled by the Agent from its
// own configuration so that the client needs nothing from the agent layer.

#include <cstdint>
#include <string>

class ClientPair;

struct ClientSettings {
    std::string url;           // CheckModules address
    std::string reportUrl;     // SendLogs and ResetState address; equals url for https
    bool isHttps = false;      // url begins with "https://": TLS settings apply to every exchange
    int32_t useCA = 0;         // nonzero: caPath holds the trust anchors
    std::string caPath;        // CA bundle file; empty unless useCA is 1
    std::string password;      // the credential put into every envelope; never logged
    int32_t timeout = 30;      // whole-transfer limit of each exchange and the metadata request, seconds
    int32_t osType = 0;        // OsType code sent with CheckModules and SendLogs
    std::string metadataHost;  // host[:port] of the instance-metadata service (plain HTTP)
    std::string proxy;         // proxy of the exchanges (never of the metadata request); empty: none
    std::string noProxy;       // libcurl's no-proxy list: hosts that go direct
    ClientPair* clientPair = nullptr;  // https: the host's certificate and key; null: none
};
