# Cross-builds quorbe and its tests for 32-bit i686 Linux with Debian's cross g++, run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Linked statically, so that the emulator needs no foreign C library to run the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# This kernel runs no foreign binary by itself: CTest and the end-to-end tests go through qemu.
find_program(QUORBE_QEMU qemu-i386-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORBE_QEMU})
