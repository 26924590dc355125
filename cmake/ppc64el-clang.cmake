# Cross build for 64-bit little-endian POWER with the host's clang, for
# the fuzz target under the sanitizers (the fuzz-ppc64el preset; Debian's
# compiler-rt has ASan and UBSan for ppc64el but no libFuzzer, so the
# target runs with its plain driver).  clang's default for the triple is
# POWER8 with VSX, Debian's baseline.  Its runtimes and C++ library are
# Debian's ppc64el packages: after `dpkg --add-architecture ppc64el`,
# libclang-rt-14-dev:ppc64el and libstdc++-12-dev:ppc64el.
set(CROSS_CLANG ON)
# AddressSanitizer sizes its shadow for ppc64el from the stack's address,
# which qemu-user puts near 2^38, too low for any layout it knows: the
# target runs with UBSan.
set(CROSS_NO_ASAN ON)
include(${CMAKE_CURRENT_LIST_DIR}/ppc64el.cmake)
