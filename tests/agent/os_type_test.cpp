#include "agent/os_type.h"

#include <gtest/gtest.h>

TEST(OsTypeTest, EveryVersionMapsToItsCode) {
    struct Case {
        uint32_t major;
        uint32_t minor;
        int32_t code32;
        int32_t code64;
    };
    const Case cases[] = {
        {5, 0, 9, 10}, {5, 1, 9, 10}, {5, 2, 3, 4}, {5, 3, 9, 10}, {6, 0, 5, 6},  {6, 1, 5, 6},
        {6, 2, 7, 8},  {6, 3, 7, 8},  {6, 4, 0, 0}, {6, 9, 0, 0},  {4, 0, 9, 10}, {10, 0, 9, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        EXPECT_EQ(osTypeFor(c.major, c.minor, false), c.code32);
        EXPECT_EQ(osTypeFor(c.major, c.minor, true), c.code64);
    }
}

TEST(OsTypeTest, HostWithoutWindowsVersionGivesZero) {
    // The POSIX host has no Windows version to report.
    EXPECT_EQ(getOsType(), 0);
}
