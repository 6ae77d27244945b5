# Cross-builds the Windows x64 DLL with Debian's MinGW-w64 (POSIX thread
# model, so std::thread and friends work) and runs the results under Wine:
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(RYL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RYL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RYL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${RYL_MINGW_PREFIX}-windres)
set(CMAKE_AR ${RYL_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${RYL_MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${RYL_MINGW_PREFIX}-dlltool CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${RYL_MINGW_PREFIX}-objdump CACHE FILEPATH "")

# Headers and libraries come from the cross sysroot only; programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${RYL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's wine64 loader; `wine` picks it too but warns about the missing
# 32-bit half on every start.
find_program(RYL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(RYL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RYL_WINE})
endif()
