// The host's adapter list, as the host identity reads it.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/adapters.h"
#include "platform_test.h"

namespace {

std::string addressText(const std::vector<uint8_t>& address) {
    std::string text;
    for (uint8_t byte : address) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", byte);
        if (!text.empty()) text += ':';
        text += pair;
    }
    return text;
}

TEST(Adapters, ListHoldsTypedAddressesOfAtMostEightBytes) {
    std::vector<platform::NetworkAdapter> adapters{platform::NetworkAdapter{}};
    if (!platform::listAdapters(adapters)) {
        EXPECT_TRUE(adapters.empty());
        GTEST_SKIP() << "this host lists no adapters";
    }
    std::string firstEthernet;
    for (const platform::NetworkAdapter& adapter : adapters) {
        SCOPED_TRACE(adapter.type);
        EXPECT_LE(adapter.address.size(), 8u);
        if (adapter.type == platform::kAdapterEthernet && firstEthernet.empty()) {
            EXPECT_EQ(adapter.address.size(), 6u);
            firstEthernet = addressText(adapter.address);
        }
    }
    // Shown so that the two backends' answers on one host can be compared.
    RecordProperty("first_ethernet", firstEthernet);
    std::printf("first Ethernet adapter: %s\n", firstEthernet.empty() ? "none" : firstEthernet.c_str());
}

}  // namespace
