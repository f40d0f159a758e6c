# What both mingw-w64 toolchain files share; each sets ZX8_MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)

# The POSIX-thread variants: the win32-thread GCC 12 has no std::mutex, which
# GoogleTest needs.
set(CMAKE_C_COMPILER ${ZX8_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZX8_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZX8_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZX8_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs linked statically need no DLL of the compiler's (libgcc,
# libstdc++, libwinpthread) beside them; the module does the same on its own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine, in a prefix of the build's own, made on first use.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
