# Builds quorbe alone, statically, against musl (Debian's musl-tools): g++ compiles with musl's
# headers in place of the GNU C library's, and musl-gcc links, so that only musl's C library and
# libgcc go into the program. GoogleTest needs a C++ library built for musl, which Debian does
# not ship: this build has no test suite of its own, only the checks of tests/host_check.sh.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER g++)

execute_process(COMMAND g++ -dumpversion OUTPUT_VARIABLE QUORBE_GCC_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND g++ -dumpmachine OUTPUT_VARIABLE QUORBE_GCC_MACHINE OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QUORBE_MUSL_INCLUDE /usr/include/x86_64-linux-musl)
# libstdc++'s own headers (the program uses none of its library), GCC's, then musl's; glibc's
# version test, which libstdc++'s configuration asks for, answers no.
set(CMAKE_CXX_FLAGS_INIT "-nostdinc -isystem /usr/include/c++/${QUORBE_GCC_VERSION} \
-isystem /usr/include/${QUORBE_GCC_MACHINE}/c++/${QUORBE_GCC_VERSION} \
-isystem /usr/lib/gcc/${QUORBE_GCC_MACHINE}/${QUORBE_GCC_VERSION}/include -isystem ${QUORBE_MUSL_INCLUDE} \
-D'__GLIBC_PREREQ(a,b)=0'")
set(CMAKE_CXX_LINK_EXECUTABLE "musl-gcc -static <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")

set(QUORBE_MUSL ON CACHE BOOL "The program is built against musl" FORCE)
set(QUORBE_TESTS OFF CACHE BOOL "GoogleTest cannot be linked against musl here" FORCE)
