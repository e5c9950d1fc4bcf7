#include <gtest/gtest.h>

#include <cstring>

#include "platform_test.h"

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "helper") == 0) return runHelper(argc - 2, argv + 2);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
