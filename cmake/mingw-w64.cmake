# Cross build for Windows with mingw-w64:
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The posix thread model is needed: the win32 one lacks std::mutex and std::thread.
set(CMAKE_SYSTEM_NAME Windows)

# x86_64 by default; -DBRIMLOCK_MINGW_TRIPLE=i686-w64-mingw32 gives the 32-bit program
# (package g++-mingw-w64-i686, not installed here; its tests need a 32-bit Wine).
if(NOT BRIMLOCK_MINGW_TRIPLE)
  set(BRIMLOCK_MINGW_TRIPLE x86_64-w64-mingw32)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRIMLOCK_MINGW_TRIPLE)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR ${BRIMLOCK_MINGW_TRIPLE})
set(CMAKE_C_COMPILER ${BRIMLOCK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRIMLOCK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRIMLOCK_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw-w64 tree only, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${BRIMLOCK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's pkg-config files describe Linux libraries; never hand them to this build.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${BRIMLOCK_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Static executables need none of the compiler's DLLs, on Windows or under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# ctest runs the Windows test executables under Wine (WINEPREFIX comes from the caller).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
