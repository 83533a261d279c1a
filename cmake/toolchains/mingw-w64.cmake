# Cross build of the Windows programs with Debian's mingw-w64 (the posix thread
# model, which gives std::thread and std::mutex). NV_WIN_ARCH picks the
# machine: x86_64 (the default) or i686. NV_WIN_DEPS names the folder that
# scripts/windows fills with the cross-built libraries; find_package and
# pkg-config look there and in the compiler's own folder, never at the
# build machine's libraries.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT NV_WIN_ARCH)
  set(NV_WIN_ARCH x86_64)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${NV_WIN_ARCH})
set(NV_WIN_TRIPLE ${NV_WIN_ARCH}-w64-mingw32)
# Passed on to try_compile's projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NV_WIN_ARCH NV_WIN_DEPS)

set(CMAKE_C_COMPILER ${NV_WIN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NV_WIN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NV_WIN_TRIPLE}-windres)
set(CMAKE_ASM_COMPILER ${NV_WIN_TRIPLE}-gcc-posix)

set(CMAKE_FIND_ROOT_PATH /usr/${NV_WIN_TRIPLE} ${NV_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NV_WIN_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${NV_WIN_DEPS}/lib/pkgconfig:${NV_WIN_DEPS}/share/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Programs run under Wine: CTest and gtest's discovery start them through it.
find_program(NV_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NV_WIN_ARCH STREQUAL "x86_64" AND NV_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NV_WINE64})
endif()

# The libraries are static: pkg-config gives what they link in turn.
set(PKG_CONFIG_ARGN --static)
