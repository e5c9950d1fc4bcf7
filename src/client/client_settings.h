#pragma once
// The settings the control-server client works with. The agent's settings table
// reads them into this record and the Agent hands it on, so that the client needs
// nothing from the agent layer.

#include <cstdint>
#include <string>

#include "transfer/transfer_settings.h"

class ClientPair;

struct ClientSettings {
    std::string url;           // CheckModules address
    std::string reportUrl;     // SendLogs and ResetState address; equals url for https
    bool isHttps = false;      // url begins with "https://": TLS settings apply to every exchange
    std::string password;      // the credential put into every envelope; never logged
    int32_t osType = 0;        // OsType code sent with CheckModules and SendLogs
    std::string metadataHost;  // host[:port] of the instance-metadata service (plain HTTP)
    // Of each exchange and the metadata request, which never uses the proxy.
    TransferSettings transfer;
    ClientPair* clientPair = nullptr;  // https: the host's certificate and key; null: none
};
