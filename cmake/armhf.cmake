# Cross build for 32-bit ARM, hard float, with Debian's
# g++-arm-linux-gnueabihf (see linux-gnu-cross.cmake).
set(CROSS_TRIPLE arm-linux-gnueabihf)
set(CROSS_PROCESSOR armv7l)
set(CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
