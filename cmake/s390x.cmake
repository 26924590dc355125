# Cross build for 64-bit IBM Z (big-endian) with
# Debian's g++-s390x-linux-gnu (see linux-gnu-cross.cmake).
set(CROSS_TRIPLE s390x-linux-gnu)
set(CROSS_PROCESSOR s390x)
set(CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
