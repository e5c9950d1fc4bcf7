#include "platform/adapters.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>

#include "platform/win32/adapter_list.h"

namespace platform {
namespace win32 {

bool listAdaptersFrom(uint32_t firstLength, std::vector<NetworkAdapter>& adapters) {
    adapters.clear();
    // Whole records, so that the block is aligned as the records need.
    auto blockFor = [](ULONG bytes) {
        const size_t records = (bytes + sizeof(IP_ADAPTER_INFO) - 1) / sizeof(IP_ADAPTER_INFO);
        return std::vector<IP_ADAPTER_INFO>(std::max<size_t>(records, 1));
    };
    ULONG length = firstLength;
    std::vector<IP_ADAPTER_INFO> block = blockFor(length);
    DWORD result = GetAdaptersInfo(block.data(), &length);
    if (result == ERROR_BUFFER_OVERFLOW) {
        block = blockFor(length);
        result = GetAdaptersInfo(block.data(), &length);
    }
    if (result != NO_ERROR) return false;
    for (const IP_ADAPTER_INFO* record = block.data(); record != nullptr; record = record->Next) {
        NetworkAdapter adapter;
        adapter.type = record->Type;
        const size_t count = std::min<size_t>(record->AddressLength, MAX_ADAPTER_ADDRESS_LENGTH);
        adapter.address.assign(record->Address, record->Address + count);
        adapters.push_back(std::move(adapter));
    }
    return true;
}

}  // namespace win32

bool listAdapters(std::vector<NetworkAdapter>& adapters) {
    return win32::listAdaptersFrom(sizeof(IP_ADAPTER_INFO), adapters);
}

}  // namespace platform
