#pragma once
// Host identity: the cloud instance's uuid from the instance-metadata service and the
// hardware address of the first Ethernet adapter. Each is cached for the process once
// it is non-empty. Used from the agent's one work thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/adapters.h"
#include "transfer/transfer_settings.h"

// The body of a plain-HTTP GET of http://<metadataHost>/latest/meta-data/uuid,
// unchanged up to its first NUL byte (a final line break stays), bounded by the
// transfer's timeout and never through a proxy, whatever transfer.proxy says. Empty
// only when no libcurl handle could be made. When the transfer fails, the status is
// not 200, the body is longer than 4096 bytes or it is empty, logs why and ends the
// process with status 1 (the call returns an empty text only where the exit
// function returns, in tests).
const std::string& getInstanceUuid(const std::string& metadataHost, const TransferSettings& transfer);

// formatMacAddress of the first Ethernet adapter; empty when the adapters cannot be
// listed or there is no Ethernet adapter. An empty result is not cached.
const std::string& getMacAddress();

// The address as upper-case hexadecimal pairs joined by colons ("02:FC:00:00:00:01").
std::string formatMacAddress(const std::vector<uint8_t>& address);

// The address of the first adapter of Ethernet type in list order, even when that
// address is empty; empty when there is none.
std::vector<uint8_t> firstEthernetAddress(const std::vector<platform::NetworkAdapter>& adapters);

// Forgets both cached texts, so that a test starts as a new process does.
void resetHostIdentityForTests();
