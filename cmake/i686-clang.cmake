# Cross build for 32-bit x86 with the host's clang, for the libFuzzer
# target (the fuzz-i686 preset).  The host's libclang-rt-14-dev carries
# i386's sanitizer and fuzzer runtimes; the C++ library is the cross
# compiler's (g++-i686-linux-gnu).
set(CROSS_CLANG ON)
include(${CMAKE_CURRENT_LIST_DIR}/i686.cmake)
