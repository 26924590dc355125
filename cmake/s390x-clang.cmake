# Cross build for 64-bit IBM Z with the host's clang, for the libFuzzer
# target (the fuzz-s390x preset).  clang's default for the triple is
# Debian's baseline, z196.  Its C++ library is the cross compiler's
# (g++-s390x-linux-gnu, in /usr/s390x-linux-gnu).  Debian's s390x
# libclang-rt-14-dev has libFuzzer, but cannot be installed beside the
# host's packages (libc6:s390x lags amd64's on the mirror), so
# tests/fuzz.sh fetches it (apt-get download, dpkg-deb -x) into the build
# folder as CROSS_CLANG_RESOURCES: clang's own headers beside its s390x
# runtimes, which -resource-dir points clang at.
set(CROSS_CLANG ON)
# AddressSanitizer's shadow for s390x is 2^49 bytes at 2^52, more than
# qemu-user can map on an x86-64 host: the fuzz target runs with UBSan.
set(CROSS_NO_ASAN ON)
# A build without the sanitizers needs no runtimes of clang's own: clang's
# headers serve, and it links with the cross compiler's libgcc.
if(NOT CROSS_CLANG_RESOURCES AND (ENCIPHER_FUZZ OR ENCIPHER_SANITIZE))
  set(CROSS_CLANG_RESOURCES ${CMAKE_BINARY_DIR}/clang-resources)
endif()
if(CROSS_CLANG_RESOURCES)
  # The test projects CMake builds while it looks at the compiler need it too.
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CROSS_CLANG_RESOURCES)
  if(NOT EXISTS ${CROSS_CLANG_RESOURCES}/lib/linux/libclang_rt.fuzzer-s390x.a)
    message(FATAL_ERROR "no s390x clang runtimes in ${CROSS_CLANG_RESOURCES}: "
                        "sh tests/fuzz.sh SECONDS s390x max fetches them")
  endif()
  string(APPEND CMAKE_CXX_FLAGS_INIT " -resource-dir=${CROSS_CLANG_RESOURCES}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -resource-dir=${CROSS_CLANG_RESOURCES}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/s390x.cmake)
