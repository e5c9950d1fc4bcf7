# The MD5 digest, checked against the RFC 1321 suite and OpenSSL's MD5.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

add_executable(md5_test ${CMAKE_CURRENT_LIST_DIR}/md5_test.cpp)
target_link_libraries(md5_test PRIVATE brimlock_deploy brimlock_test_support GTest::gtest_main OpenSSL::Crypto)
gtest_discover_tests(md5_test)
