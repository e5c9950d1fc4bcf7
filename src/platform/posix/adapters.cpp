// Adapters from /sys/class/net: one directory per interface with its index,
// ARPHRD hardware type and address text.
#include "platform/adapters.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace fs = std::filesystem;

namespace platform {
namespace {

constexpr long kArphrdEther = 1;
constexpr long kArphrdPpp = 512;
constexpr long kArphrdLoopback = 772;
constexpr size_t kMaxAddressLength = 8;

bool readLine(const fs::path& file, std::string& line) {
    std::ifstream in(file);
    return static_cast<bool>(std::getline(in, line));
}

long readNumber(const fs::path& file, long fallback) {
    std::string line;
    if (!readLine(file, line) || line.empty()) return fallback;
    char* end = nullptr;
    long value = std::strtol(line.c_str(), &end, 0);
    return end == line.c_str() ? fallback : value;
}

// "02:fc:00:00:00:01" as bytes; empty when the text is not such a list.
std::vector<uint8_t> parseAddress(const std::string& text) {
    std::vector<uint8_t> bytes;
    size_t position = 0;
    while (position + 2 <= text.size() && bytes.size() < kMaxAddressLength) {
        char* end = nullptr;
        const std::string pair = text.substr(position, 2);
        unsigned long value = std::strtoul(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2) return {};
        bytes.push_back(static_cast<uint8_t>(value));
        position += 2;
        if (position == text.size()) break;
        if (text[position] != ':') return {};
        ++position;
    }
    return bytes;
}

uint32_t adapterType(const fs::path& interface) {
    std::error_code ignored;
    switch (readNumber(interface / "type", -1)) {
        case kArphrdLoopback:
            return kAdapterLoopback;
        case kArphrdPpp:
            return kAdapterPpp;
        case kArphrdEther:
            if (fs::exists(interface / "wireless", ignored) || fs::exists(interface / "phy80211", ignored)) {
                return kAdapterWireless;
            }
            return kAdapterEthernet;
        default:
            return kAdapterOther;
    }
}

}  // namespace

bool listAdapters(std::vector<NetworkAdapter>& adapters) {
    adapters.clear();
    std::error_code error;
    fs::directory_iterator entry(fs::path("/sys/class/net"), error);
    if (error) return false;

    std::vector<std::pair<long, NetworkAdapter>> indexed;
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        const fs::path interface = entry->path();
        NetworkAdapter adapter;
        adapter.type = adapterType(interface);
        std::string address;
        if (readLine(interface / "address", address)) adapter.address = parseAddress(address);
        indexed.emplace_back(readNumber(interface / "ifindex", 0), std::move(adapter));
    }
    if (error) return false;
    std::stable_sort(indexed.begin(), indexed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& item : indexed) adapters.push_back(std::move(item.second));
    return true;
}

}  // namespace platform
