#include "client/response_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(ResponseBufferTest, GrowsByWhatArrivesAndStaysNulTerminated) {
    ResponseBuffer buffer;
    char first[] = "{\"return";
    char second[] = "Code\":0}";
    EXPECT_EQ(collectResponse(first, 1, 8, &buffer), 8u);
    EXPECT_EQ(collectResponse(second, 2, 4, &buffer), 8u);
    ASSERT_NE(buffer.data, nullptr);
    EXPECT_EQ(buffer.size, 16u);
    // Its terminating NUL too, which the buffer must hold.
    EXPECT_EQ(std::string(buffer.data, buffer.size + 1),
              std::string("{\"returnCode\":0}", 17));  // NOLINT(bugprone-string-constructor)
    releaseResponse(buffer);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.size, 0u);
}

TEST(ResponseBufferTest, AcceptsUpTo64MiBAndRefusesTheByteBeyond) {
    ResponseBuffer buffer;
    buffer.size = kMaxResponseSize - 2;
    buffer.data = static_cast<char*>(std::calloc(buffer.size + 1, 1));
    ASSERT_NE(buffer.data, nullptr);
    char bytes[] = "abc";

    EXPECT_EQ(collectResponse(bytes, 1, 3, &buffer), 0u);
    EXPECT_EQ(buffer.size, kMaxResponseSize - 2) << "a refused chunk must leave the buffer as it was";

    EXPECT_EQ(collectResponse(bytes, 1, 2, &buffer), 2u);
    EXPECT_EQ(buffer.size, kMaxResponseSize);
    EXPECT_EQ(std::memcmp(buffer.data + kMaxResponseSize - 2, "ab", 3), 0);

    EXPECT_EQ(collectResponse(bytes, 1, 1, &buffer), 0u);
    // An element count whose product with the size overflows is refused as well.
    EXPECT_EQ(collectResponse(bytes, SIZE_MAX / 2, 4, &buffer), 0u);
    releaseResponse(buffer);
}

}  // namespace
