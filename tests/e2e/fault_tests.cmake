# The fault tests: server, network and package faults, hung and hostile modules and
# the password, against the real agent on the end-to-end harness (included by this
# folder's CMakeLists.txt after its checks for libfaketime and the development server).
add_executable(faults_e2e_test
  ${CMAKE_CURRENT_LIST_DIR}/child_process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/e2e_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fault_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_faults_e2e_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_faults_e2e_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module_faults_e2e_test.cpp
)
target_link_libraries(faults_e2e_test PRIVATE
  brimlock_test_support PkgConfig::E2E_HTTPLIB PkgConfig::JSONCPP GTest::gtest_main)
target_compile_definitions(faults_e2e_test PRIVATE
  BRIMLOCK_AGENT_PATH="$<TARGET_FILE:pvBrimlock>"
  BRIMLOCK_DEVSERVER_PATH="$<TARGET_FILE:brimlock-devserver>"
  BRIMLOCK_SAMPLE_PACKAGE="${PROJECT_SOURCE_DIR}/tools/devserver/sample/sample-module.sh"
  BRIMLOCK_LIBFAKETIME="${BRIMLOCK_LIBFAKETIME}")
add_dependencies(faults_e2e_test pvBrimlock brimlock-devserver)
gtest_discover_tests(faults_e2e_test TEST_PREFIX "e2e." PROPERTIES TIMEOUT 180 LABELS e2e)
