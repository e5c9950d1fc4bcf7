# What the Windows cross build (cmake/mingw-w64.cmake) builds. With
# -DBRIMLOCK_WIN32_DEPS=PREFIX (scripts/windows-build.sh) the static Windows builds of
# libcurl, jsoncpp and libsodium in PREFIX are linked and pvBrimlock.exe is made.
# Without it the platform layer, the log and their tests link into Windows
# executables, and the parts that need the libraries are compiled against the host's
# portable headers and not linked.

set(BRIMLOCK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")

set(BRIMLOCK_WIN32_DEPS "" CACHE PATH "Prefix of the static Windows builds of libcurl, jsoncpp and libsodium")
if(BRIMLOCK_WIN32_DEPS)
  # Static libraries need their dependencies named: Schannel's and Winsock's.
  find_library(BRIMLOCK_WIN32_CURL libcurl.a curl PATHS ${BRIMLOCK_WIN32_DEPS}/lib
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_library(BRIMLOCK_WIN32_JSONCPP libjsoncpp.a jsoncpp PATHS ${BRIMLOCK_WIN32_DEPS}/lib
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  add_library(PkgConfig::CURL STATIC IMPORTED)
  set_target_properties(PkgConfig::CURL PROPERTIES
    IMPORTED_LOCATION ${BRIMLOCK_WIN32_CURL}
    INTERFACE_INCLUDE_DIRECTORIES ${BRIMLOCK_WIN32_DEPS}/include
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;secur32;advapi32")
  add_library(PkgConfig::JSONCPP STATIC IMPORTED)
  set_target_properties(PkgConfig::JSONCPP PROPERTIES
    IMPORTED_LOCATION ${BRIMLOCK_WIN32_JSONCPP}
    INTERFACE_INCLUDE_DIRECTORIES ${BRIMLOCK_WIN32_DEPS}/include)
  # SODIUM_STATIC: without it the headers declare every function a DLL import. Its
  # random numbers come from advapi32.
  find_library(BRIMLOCK_WIN32_SODIUM libsodium.a sodium PATHS ${BRIMLOCK_WIN32_DEPS}/lib
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  add_library(PkgConfig::SODIUM STATIC IMPORTED)
  set_target_properties(PkgConfig::SODIUM PROPERTIES
    IMPORTED_LOCATION ${BRIMLOCK_WIN32_SODIUM}
    INTERFACE_INCLUDE_DIRECTORIES ${BRIMLOCK_WIN32_DEPS}/include
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
    INTERFACE_LINK_LIBRARIES advapi32)
else()
  # Header-only stand-ins for the pkg-config targets. The headers are staged by
  # symbolic links so that no other host header can shadow the mingw-w64 ones.
  find_path(BRIMLOCK_HOST_CURL_INCLUDE curl/curl.h
    PATHS /usr/include /usr/include/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_path(BRIMLOCK_HOST_JSONCPP_INCLUDE json/json.h
    PATHS /usr/include/jsoncpp
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_path(BRIMLOCK_HOST_SODIUM_INCLUDE sodium.h
    PATHS /usr/include
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT BRIMLOCK_HOST_CURL_INCLUDE OR NOT BRIMLOCK_HOST_JSONCPP_INCLUDE OR NOT BRIMLOCK_HOST_SODIUM_INCLUDE)
    message(FATAL_ERROR "the cross build needs the headers of libcurl4-openssl-dev, libjsoncpp-dev and libsodium-dev")
  endif()

  set(brimlock_staged_headers ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${brimlock_staged_headers})
  file(CREATE_LINK ${BRIMLOCK_HOST_CURL_INCLUDE}/curl ${brimlock_staged_headers}/curl SYMBOLIC)
  file(CREATE_LINK ${BRIMLOCK_HOST_JSONCPP_INCLUDE}/json ${brimlock_staged_headers}/json SYMBOLIC)
  file(CREATE_LINK ${BRIMLOCK_HOST_SODIUM_INCLUDE}/sodium.h ${brimlock_staged_headers}/sodium.h SYMBOLIC)
  file(CREATE_LINK ${BRIMLOCK_HOST_SODIUM_INCLUDE}/sodium ${brimlock_staged_headers}/sodium SYMBOLIC)

  add_library(PkgConfig::CURL INTERFACE IMPORTED)
  set_target_properties(PkgConfig::CURL PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${brimlock_staged_headers}
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
  add_library(PkgConfig::JSONCPP INTERFACE IMPORTED)
  set_target_properties(PkgConfig::JSONCPP PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${brimlock_staged_headers})
  add_library(PkgConfig::SODIUM INTERFACE IMPORTED)
  set_target_properties(PkgConfig::SODIUM PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${brimlock_staged_headers}
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
endif()

if(BRIMLOCK_TESTS)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/googletest-win32 ${CMAKE_BINARY_DIR}/googletest-win32)
endif()

# Without the Windows libraries an executable that needs libcurl or jsoncpp cannot
# link: its own sources are compiled as an object library instead, and the
# executable leaves the default build.
function(brimlock_compile_only target)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  # Objects made otherwise (the message table's resource) are linked, not compiled.
  list(FILTER sources EXCLUDE REGEX "\\.o$")
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  set(absolute_sources)
  foreach(source IN LISTS sources)
    if(IS_ABSOLUTE ${source})
      list(APPEND absolute_sources ${source})
    else()
      list(APPEND absolute_sources ${source_dir}/${source})
    endif()
  endforeach()
  add_library(${target}_compile_check OBJECT ${absolute_sources})
  if(libraries)
    target_link_libraries(${target}_compile_check PRIVATE ${libraries})
  endif()
  set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
endfunction()
