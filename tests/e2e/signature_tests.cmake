# Signed packages end to end, with keys and signatures made by minisign at test time.
add_e2e_test(signature_e2e_test ${CMAKE_CURRENT_LIST_DIR}/signature_e2e_test.cpp)
