#pragma once
// The settings that deployment reads. The agent's settings table reads them into
// this record and the Agent hands it on with its hooks, so that deployment does
// not depend on the agent.

#include <cstdint>
#include <functional>
#include <string>

#include "deploy/install_roots.h"
#include "deploy/package_keys.h"
#include "model/module_info.h"
#include "transfer/transfer_settings.h"

struct DeploySettings {
    TransferSettings transfer;     // of a package download and its signature
    uint64_t maxPackageSize = 0;   // largest package a download takes, bytes; 0: its folder's free space decides
    int32_t scriptTimeout = 1800;  // longest run of one script or installer, seconds; 0 waits for ever
    PackageKeys packageKeys;       // pinned signing keys; none: packages are not signed
    InstallRoots installRoots;     // the folders every installPath must lie inside; none: anywhere
    // Sets the host's client certificate on an https download (a CURL handle) from
    // the address given; empty, or doing nothing, for an address of another server.
    std::function<void(void* curl, const std::string& uri)> presentClientCertificate;
    // Told the number (1 to 6) of each install step as it begins; may be empty.
    std::function<void(const ModuleInfo& module, int step)> onInstallStep;
    // Told after each probe of a start supervision, before its minute's pause: the
    // supervision holds the agent's loop for five minutes, while other processes
    // (an update's watcher) change what the agent's status shows. May be empty.
    std::function<void()> onSupervisionProbe;
};
