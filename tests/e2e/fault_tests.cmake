# The fault tests: server, network and package faults, hung and hostile modules and
# the password, against the real agent on the end-to-end harness (included by this
# folder's CMakeLists.txt after its checks for libfaketime and the development server).
add_e2e_test(faults_e2e_test
  ${CMAKE_CURRENT_LIST_DIR}/fault_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_faults_e2e_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_faults_e2e_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module_faults_e2e_test.cpp
)
