# Cross build for 64-bit little-endian POWER with
# Debian's g++-powerpc64le-linux-gnu (see linux-gnu-cross.cmake).
set(CROSS_TRIPLE powerpc64le-linux-gnu)
set(CROSS_PROCESSOR ppc64le)
set(CROSS_QEMU qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
