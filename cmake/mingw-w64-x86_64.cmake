# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model,
# for std::thread and std::jthread). Programs are linked statically, so they
# need no libstdc++, libgcc or winpthread DLL, and run under Wine's 64-bit
# loader on the build machine:
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC 12's C++23 <typeinfo> defines type_info::operator== inline, and its
# static libstdc++ for mingw-w64 holds an out-of-line copy too; the two are
# the same function, so the linker may keep either.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")
# Resource scripts are UTF-8.
set(CMAKE_RC_FLAGS_INIT "-c 65001")

# Debian puts Wine's 64-bit loader in Wine's library folder, not on PATH.
find_program(VANTELO_WINE64 wine64 PATHS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine NO_DEFAULT_PATH)
find_program(VANTELO_WINE64 wine64)
if(VANTELO_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VANTELO_WINE64}")
endif()
