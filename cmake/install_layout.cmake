# `cmake --install` lays the agent out as the Debian package does, by default under
# /opt/brimlock: pvBrimlock, etc/base.conf (root only: it holds the password),
# logs/, modules/ and journal/. An existing etc/base.conf is the operator's and is
# never replaced.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/brimlock CACHE PATH "Where cmake --install puts the agent" FORCE)
endif()

install(TARGETS pvBrimlock RUNTIME DESTINATION .)
install(DIRECTORY DESTINATION logs)
install(DIRECTORY DESTINATION modules)
install(DIRECTORY DESTINATION journal)
install(CODE "
  set(conf \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/etc/base.conf\")
  if(EXISTS \"\${conf}\")
    message(STATUS \"Kept: \${conf}\")
  else()
    file(INSTALL \"${PROJECT_SOURCE_DIR}/packaging/base.conf\" DESTINATION \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/etc\"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
")
