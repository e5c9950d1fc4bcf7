# The kill test: the real agent killed at many points of an install and started
# again, on the end-to-end harness (included by this folder's CMakeLists.txt after
# its own checks for libfaketime and the development server).
# Its installs of up to 20000 files, killed and started again, take over two
# minutes under the sanitizers on two cores.
add_e2e_test(crash_e2e_test
  ${CMAKE_CURRENT_LIST_DIR}/process_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crash_e2e_test.cpp
  TIMEOUT 600
)
