# The host's client certificate end to end, with certificates made by openssl at test time.
add_e2e_test(client_cert_e2e_test ${CMAKE_CURRENT_LIST_DIR}/client_cert_e2e_test.cpp)
