# Cross-compiling for 32-bit Windows with MinGW-w64:
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#
# The POSIX thread model of the compiler is the one with std::thread and
# std::jthread; the default win32 model has neither. The runtime is linked in
# statically, so the programs run on a bare Windows (or wine) without the
# MinGW DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(K4950_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${K4950_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${K4950_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${K4950_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${K4950_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libstdc++ 12 builds std::binary_semaphore on its atomic-wait fallback
# where there is no futex, and that fallback can lose a wake-up (fixed in
# GCC 12.3): a std::stop_callback that runs while its thread removes it then
# deadlocks, and with it every Stop. The POSIX semaphores of winpthreads do
# not have the fault.
set(CMAKE_CXX_FLAGS_INIT "-D_GLIBCXX_USE_POSIX_SEMAPHORE=1")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under wine when CTest runs them here, in a mount
# namespace whose /dev holds no serial device: wine maps COM names to the
# host's /dev/ttyS* by itself, and the host's ttyS0 may be its console.
find_program(K4950_WINE wine)
if(K4950_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/private-dev ${K4950_WINE})
endif()
