# Shared by the cross toolchain files beside it, each of which sets
# CROSS_TRIPLE (Debian's name for the compilers, as in
# aarch64-linux-gnu-g++), CROSS_PROCESSOR and CROSS_QEMU, then includes
# this.  The compilers are Debian's g++-TRIPLE packages; the programs run
# under qemu-user (Debian qemu-user) with the cross libraries as their root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CROSS_PROCESSOR})
if(CROSS_CLANG)
  # The host's clang for the triple (the ARCH-clang.cmake files).
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_C_COMPILER_TARGET ${CROSS_TRIPLE})
  set(CMAKE_CXX_COMPILER_TARGET ${CROSS_TRIPLE})
else()
  set(CMAKE_C_COMPILER ${CROSS_TRIPLE}-gcc)
  set(CMAKE_CXX_COMPILER ${CROSS_TRIPLE}-g++)
endif()
# The libraries for qemu are the cross root's unless Debian's multiarch C
# library for the architecture is installed (see tests/qemu_run.sh).
if(EXISTS /lib/${CROSS_TRIPLE}/libc.so.6)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CROSS_QEMU} -L /)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CROSS_QEMU} -L /usr/${CROSS_TRIPLE})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
