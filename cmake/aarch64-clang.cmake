# Cross build for 64-bit ARM with the host's clang, for the libFuzzer
# target (the fuzz-aarch64 preset).  Its runtimes and C++ library are
# Debian's arm64 packages: after `dpkg --add-architecture arm64`,
# libclang-rt-14-dev:arm64 and libstdc++-12-dev:arm64.
set(CROSS_CLANG ON)
include(${CMAKE_CURRENT_LIST_DIR}/aarch64.cmake)
