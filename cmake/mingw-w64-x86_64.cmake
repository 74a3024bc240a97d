# Cross-build for 64-bit Windows with Debian's mingw-w64, posix thread model: std::thread,
# std::jthread and std::condition_variable_any need it (the win32 model lacks them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingwTriple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingwTriple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingwTriple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingwTriple}-windres)

# Libraries and headers only from the mingw sysroot; programs (the emulator) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${mingwTriple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained executables: no libstdc++, libgcc or winpthread DLLs to carry beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest runs the executables under Wine, in a prefix of this build folder, through a launcher
# that bounds each run and keeps Wine's own processes off CTest's output pipe.
find_program(KESTROVA_WINE wine)
if(KESTROVA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-suite.sh
    ${CMAKE_BINARY_DIR}/wineprefix)
endif()
