# Tests of the process runner, directory moves, package download and install
# procedure. They run real programs, directories and a loopback HTTP(S) server in a
# temporary folder; the platform's pauses are recorded, not slept.

add_executable(deploy_test_program ${CMAKE_CURRENT_LIST_DIR}/helpers/test_program.cpp)

add_library(deploy_test_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/deploy_fixture.cpp)
target_link_libraries(deploy_test_fixture PUBLIC brimlock_deploy brimlock_test_support GTest::gmock)

foreach(name process_runner directory_moves package package_space install install_journal journal_files signature)
  add_executable(${name}_test ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp)
  target_link_libraries(${name}_test PRIVATE deploy_test_fixture GTest::gtest_main)
  gtest_discover_tests(${name}_test)
endforeach()

target_compile_definitions(process_runner_test PRIVATE DEPLOY_TEST_PROGRAM="$<TARGET_FILE:deploy_test_program>")
add_dependencies(process_runner_test deploy_test_program)
target_link_libraries(package_test PRIVATE brimlock_test_server)
target_link_libraries(package_space_test PRIVATE brimlock_test_server brimlock_update)
target_link_libraries(install_test PRIVATE brimlock_test_server)
target_link_libraries(install_journal_test PRIVATE brimlock_test_server)
target_link_libraries(journal_files_test PRIVATE brimlock_agent)
target_link_libraries(signature_test PRIVATE brimlock_test_server)

