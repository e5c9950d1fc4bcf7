# The update of the agent itself, on the end-to-end harness, with a stand-in for
# systemd that restarts the agent when it exits and takes systemctl's requests.
add_executable(brimlock-service-standin ${CMAKE_CURRENT_LIST_DIR}/service_standin.cpp)
add_e2e_test(update_e2e_test ${CMAKE_CURRENT_LIST_DIR}/update_e2e_test.cpp TIMEOUT 300)
target_compile_definitions(update_e2e_test PRIVATE
  BRIMLOCK_SERVICE_STANDIN_PATH="$<TARGET_FILE:brimlock-service-standin>"
  BRIMLOCK_UPDATE_INSTALLER_PATH="$<TARGET_FILE:brimlock-update-installer>"
  BRIMLOCK_UPDATE_PACKAGE_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/update-package.sh"
  BRIMLOCK_VERSION="${PROJECT_VERSION}")
add_dependencies(update_e2e_test brimlock-service-standin brimlock-update-installer)

# Faults of the update, on the same fixture.
add_e2e_test(update_faults_e2e_test ${CMAKE_CURRENT_LIST_DIR}/update_faults_e2e_test.cpp TIMEOUT 300)
target_compile_definitions(update_faults_e2e_test PRIVATE
  BRIMLOCK_SERVICE_STANDIN_PATH="$<TARGET_FILE:brimlock-service-standin>"
  BRIMLOCK_UPDATE_INSTALLER_PATH="$<TARGET_FILE:brimlock-update-installer>")
add_dependencies(update_faults_e2e_test brimlock-service-standin brimlock-update-installer)
