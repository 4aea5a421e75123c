# Builds quorbe and its tests with clang 14 and LLVM's C++ library, libc++, instead of libstdc++.
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-stdlib=libc++")
# Debian's libgtest is built for libstdc++: GoogleTest is built from its sources with libc++.
set(QUORBE_GTEST_FROM_SOURCE ON CACHE BOOL "Build GoogleTest from /usr/src/googletest")
