# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads).
#
#   cmake -S . -B build-win -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DZUL_WIN_PREFIX=/path/to/prefix
#
# ZUL_WIN_PREFIX is the folder scripts/windows/build-deps.sh fills with the
# cross-built libraries (fbclient, libsodium, libzip, libcurl, GoogleTest,
# pugixml, nlohmann-json). Tests run under Wine through CTest's emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZUL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZUL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZUL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZUL_MINGW_TRIPLET}-windres)

if(NOT ZUL_WIN_PREFIX AND DEFINED ENV{ZUL_WIN_PREFIX})
  set(ZUL_WIN_PREFIX "$ENV{ZUL_WIN_PREFIX}")
endif()
set(ZUL_WIN_PREFIX "${ZUL_WIN_PREFIX}" CACHE PATH "Prefix of the cross-built dependencies")
# try_compile projects get the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZUL_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${ZUL_MINGW_TRIPLET})
if(ZUL_WIN_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${ZUL_WIN_PREFIX}")
  set(ENV{PKG_CONFIG_LIBDIR} "${ZUL_WIN_PREFIX}/lib/pkgconfig:${ZUL_WIN_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs carry their C and C++ runtimes, so a site needs no MinGW DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under Wine; each test run may set WINEPREFIX to keep its own Wine server.
find_program(ZUL_WINE NAMES wine wine64)
if(ZUL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZUL_WINE})
endif()
