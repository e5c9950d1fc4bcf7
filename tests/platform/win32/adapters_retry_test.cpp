// The adapter lookup's second call after ERROR_BUFFER_OVERFLOW, forced with a first
// block too small for one record.
#include <gtest/gtest.h>

#include "platform/adapters.h"
#include "platform/win32/adapter_list.h"

namespace {

TEST(AdaptersRetry, TooSmallFirstBlockGivesTheSameList) {
    std::vector<platform::NetworkAdapter> expected;
    if (!platform::listAdapters(expected)) GTEST_SKIP() << "this host lists no adapters";
    for (uint32_t firstLength : {0u, 1u, 100u}) {
        SCOPED_TRACE(firstLength);
        std::vector<platform::NetworkAdapter> adapters;
        ASSERT_TRUE(platform::win32::listAdaptersFrom(firstLength, adapters));
        ASSERT_EQ(adapters.size(), expected.size());
        for (size_t i = 0; i < adapters.size(); ++i) {
            EXPECT_EQ(adapters[i].type, expected[i].type);
            EXPECT_EQ(adapters[i].address, expected[i].address);
        }
    }
}

}  // namespace
