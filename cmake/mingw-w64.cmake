# Cross-building for 64-bit Windows with Debian's MinGW-w64 compilers (the
# posix thread model, for std::thread) against the libraries that
# tools/build-windows.sh built:
#
#   cmake -S . -B build-windows/program -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# The libraries are looked for in DUETWAVE_WINDOWS_DEPS (a CMake or
# environment variable), else in build-windows/deps beside this folder.
# Qt's tools (moc, rcc, uic) are the host's, of the same version.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DUETWAVE_WINDOWS_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${DUETWAVE_WINDOWS_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DUETWAVE_WINDOWS_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${DUETWAVE_WINDOWS_HOST}-windres)

if(NOT DUETWAVE_WINDOWS_DEPS)
    if(DEFINED ENV{DUETWAVE_WINDOWS_DEPS})
        set(DUETWAVE_WINDOWS_DEPS $ENV{DUETWAVE_WINDOWS_DEPS})
    else()
        get_filename_component(DUETWAVE_WINDOWS_DEPS
            "${CMAKE_CURRENT_LIST_DIR}/../build-windows/deps" ABSOLUTE)
    endif()
endif()
set(DUETWAVE_WINDOWS_DEPS "${DUETWAVE_WINDOWS_DEPS}" CACHE PATH
    "The Windows libraries that tools/build-windows.sh built")
# try_compile projects run this file again without the cache: hand it on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DUETWAVE_WINDOWS_DEPS)

# Headers, libraries and CMake packages only from the MinGW sysroot and the
# cache; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${DUETWAVE_WINDOWS_HOST} "${DUETWAVE_WINDOWS_DEPS}")
set(CMAKE_PREFIX_PATH "${DUETWAVE_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg_check_modules finds the cache's .pc files and only those.
set(PKG_CONFIG_EXECUTABLE /usr/bin/pkg-config CACHE FILEPATH "pkg-config")
set(ENV{PKG_CONFIG_LIBDIR} "${DUETWAVE_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(QT_HOST_PATH /usr CACHE PATH "The host's Qt, whose tools build for the target")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "The host Qt's CMake packages")

# install(RUNTIME_DEPENDENCY_SET) and file(GET_RUNTIME_DEPENDENCIES) read the
# DLLs an executable needs with MinGW's objdump, so that the program folder
# gets exactly those from the cache.
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${DUETWAVE_WINDOWS_HOST}-objdump)

# Tests and the programs the build runs go under Wine, with the cache's DLLs
# on their search path (Wine's drive Z: is the root of the file system) and
# without Wine's own chatter on standard error.
find_program(DUETWAVE_WINE NAMES wine wine64)
if(DUETWAVE_WINE)
    string(REPLACE "/" "\\" deps_on_drive_z "Z:${DUETWAVE_WINDOWS_DEPS}/bin")
    set(CMAKE_CROSSCOMPILING_EMULATOR
        /usr/bin/env "WINEPATH=${deps_on_drive_z}" WINEDEBUG=-all ${DUETWAVE_WINE})
endif()
