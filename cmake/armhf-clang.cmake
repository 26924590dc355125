# Cross build for 32-bit ARM, hard float, with the host's clang, for the
# libFuzzer target (the fuzz-armhf preset).  clang's default for the
# triple is Debian's baseline (ARMv7, VFPv3-D16, no NEON), and clang 14's
# arm_neon.h stops with "NEON support not enabled" there, target attribute
# or not: only GCC builds the NEON kernel chosen at run time.  So this
# build assumes NEON, and runs as a processor that has it.  Its runtimes
# and C++ library are Debian's armhf packages: after `dpkg
# --add-architecture armhf`, libclang-rt-14-dev:armhf and
# libstdc++-12-dev:armhf.
set(CROSS_CLANG ON)
string(APPEND CMAKE_CXX_FLAGS_INIT " -mfpu=neon")
include(${CMAKE_CURRENT_LIST_DIR}/armhf.cmake)
