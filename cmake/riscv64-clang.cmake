# Cross build for 64-bit RISC-V with the host's clang, so that clang's
# build of the portable kernel for RV64GC, Debian's baseline, keeps
# compiling (there is no fuzz preset: Debian's compiler-rt has no riscv64
# runtimes to install beside the host's).  Its C++ library is the cross
# compiler's (g++-riscv64-linux-gnu, in /usr/riscv64-linux-gnu).
set(CROSS_CLANG ON)
include(${CMAKE_CURRENT_LIST_DIR}/riscv64.cmake)
