#pragma once
// The host's network adapters, as the adapter lookup of the host identity needs them.

#include <cstdint>
#include <vector>

namespace platform {

// Adapter types, the MIB_IF_TYPE codes.
inline constexpr uint32_t kAdapterOther = 1;
inline constexpr uint32_t kAdapterEthernet = 6;
inline constexpr uint32_t kAdapterPpp = 23;
inline constexpr uint32_t kAdapterLoopback = 24;
inline constexpr uint32_t kAdapterWireless = 71;  // IEEE 802.11

struct NetworkAdapter {
    uint32_t type = kAdapterOther;  // one of the codes above
    std::vector<uint8_t> address;   // the hardware address, at most 8 bytes; may be empty
};

// The host's adapters in the system's order (GetAdaptersInfo's chain on Windows; the
// interface index order on POSIX, where Ethernet means an Ethernet hardware address
// that is neither the loopback nor a wireless device). False, with the list empty,
// when the system's list cannot be read.
bool listAdapters(std::vector<NetworkAdapter>& adapters);

}  // namespace platform
