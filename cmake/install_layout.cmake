# `cmake --install` lays the agent out as the Debian package does, by default under
# /opt/brimlock: pvBrimlock, etc/base.conf (root only: it holds the password),
# logs/, modules/ and journal/. An existing etc/base.conf is the operator's and is
# never replaced.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/brimlock CACHE PATH "Where cmake --install puts the agent" FORCE)
endif()

# Every folder with an explicit mode, whatever the umask of the install: the agent
# refuses every install while another user can change its folder, its settings or
# its program. The prefix and etc/ first, as a folder made on the way to a file
# takes the umask's mode.
set(BRIMLOCK_FOLDER_MODE DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(DIRECTORY DESTINATION . ${BRIMLOCK_FOLDER_MODE})
install(DIRECTORY DESTINATION etc ${BRIMLOCK_FOLDER_MODE})
install(TARGETS pvBrimlock RUNTIME DESTINATION .)
install(DIRECTORY DESTINATION logs ${BRIMLOCK_FOLDER_MODE})
install(DIRECTORY DESTINATION modules ${BRIMLOCK_FOLDER_MODE})
install(DIRECTORY DESTINATION journal ${BRIMLOCK_FOLDER_MODE})
install(CODE "
  set(conf \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/etc/base.conf\")
  if(EXISTS \"\${conf}\")
    message(STATUS \"Kept: \${conf}\")
  else()
    file(INSTALL \"${PROJECT_SOURCE_DIR}/packaging/base.conf\" DESTINATION \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/etc\"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
")
