# Cross build for 64-bit RISC-V with
# Debian's g++-riscv64-linux-gnu (see linux-gnu-cross.cmake).
set(CROSS_TRIPLE riscv64-linux-gnu)
set(CROSS_PROCESSOR riscv64)
set(CROSS_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
