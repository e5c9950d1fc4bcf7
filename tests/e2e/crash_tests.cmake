# The kill test: the real agent killed at many points of an install and started
# again, on the end-to-end harness (included by this folder's CMakeLists.txt after
# its own checks for libfaketime and the development server).
add_executable(crash_e2e_test
  ${CMAKE_CURRENT_LIST_DIR}/child_process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/e2e_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crash_e2e_test.cpp
)
target_link_libraries(crash_e2e_test PRIVATE
  brimlock_test_support PkgConfig::E2E_HTTPLIB PkgConfig::JSONCPP GTest::gtest_main)
target_compile_definitions(crash_e2e_test PRIVATE
  BRIMLOCK_AGENT_PATH="$<TARGET_FILE:pvBrimlock>"
  BRIMLOCK_DEVSERVER_PATH="$<TARGET_FILE:brimlock-devserver>"
  BRIMLOCK_SAMPLE_PACKAGE="${PROJECT_SOURCE_DIR}/tools/devserver/sample/sample-module.sh"
  BRIMLOCK_LIBFAKETIME="${BRIMLOCK_LIBFAKETIME}")
add_dependencies(crash_e2e_test pvBrimlock brimlock-devserver)
gtest_discover_tests(crash_e2e_test TEST_PREFIX "e2e." PROPERTIES TIMEOUT 180 LABELS e2e)
