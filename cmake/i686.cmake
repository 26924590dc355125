# Cross build for 32-bit x86 with
# Debian's g++-i686-linux-gnu (see linux-gnu-cross.cmake).
set(CROSS_TRIPLE i686-linux-gnu)
set(CROSS_PROCESSOR i686)
set(CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
