# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model: the win32 model lacks
# std::thread). APPSERVER_WINDOWS_PREFIX names the folder with Qt, curl and the test libraries built for
# Windows (scripts/build-windows-prefix.sh); APPSERVER_WINDOWS_SODIUM_PREFIX, optional, the libsodium of the
# tests' key tool (scripts/build-windows-sodium.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT APPSERVER_WINDOWS_PREFIX AND DEFINED ENV{APPSERVER_WINDOWS_PREFIX})
    set(APPSERVER_WINDOWS_PREFIX "$ENV{APPSERVER_WINDOWS_PREFIX}")
endif()
# Try-compile projects get their own cache; hand the prefixes on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES APPSERVER_WINDOWS_PREFIX APPSERVER_WINDOWS_SODIUM_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${APPSERVER_WINDOWS_PREFIX} ${APPSERVER_WINDOWS_SODIUM_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
