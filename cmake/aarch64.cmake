# Cross build for 64-bit ARM with
# Debian's g++-aarch64-linux-gnu (see linux-gnu-cross.cmake).
set(CROSS_TRIPLE aarch64-linux-gnu)
set(CROSS_PROCESSOR aarch64)
set(CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
