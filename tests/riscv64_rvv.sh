#!/bin/sh
# riscv64's RVV kernel, which only GCC 14 and later build (Debian 13's
# g++-riscv64-linux-gnu; see src/vigenere.cpp): on Debian 13, with that
# compiler, cmake, GoogleTest and qemu-user, it builds this machine's test
# program in BUILD (default build-trixie, beside the host's build), runs
# tests/cross.sh riscv64 with it (the suite and the fuzz corpus on rv64,
# which lacks V, and on rv64 with V at 128, 256 and 1024 bits), then the
# fuzz target's random edits for SECONDS (default 120) at each of those
# lengths (tests/fuzz.sh); and builds the program as Debug and as -O2.
# The cross build goes to build-riscv64, as
# tests/cross.sh has it, made afresh: a build by another release's
# compiler may be there.
#   sh tests/riscv64_rvv.sh [SECONDS [BUILD]]
set -eu
secs=${1:-120}
src=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$src/build-trixie}
cd "$src"
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j2 --target filter_test >/dev/null
rm -rf build-riscv64
sh tests/cross.sh riscv64 "$build"
grep -q '^portable;rvv$' build-riscv64/tests/kernels || {
  echo "the riscv64 build has no RVV kernel (kernels: $(cat build-riscv64/tests/kernels)): GCC 14 or later builds it" >&2
  exit 1
}
# The build types a user or a distribution may choose, which compile the
# layer otherwise: Debug (no optimization), and Debian's -O2 with build
# type None.
for entry in Debug: None:-O2; do
  type=${entry%%:*} flags=${entry#*:}
  cmake -S . -B "build-riscv64-$type" -DCMAKE_TOOLCHAIN_FILE=cmake/riscv64.cmake -DCMAKE_BUILD_TYPE="$type" \
    -DCMAKE_CXX_FLAGS="$flags" -DENCIPHER_WERROR=ON -DBUILD_TESTING=OFF -DENCIPHER_BENCH=OFF >/dev/null
  cmake --build "build-riscv64-$type" -j2 --target encipher >/dev/null
  echo "== riscv64 $type ${flags:-} build with the RVV kernel: built"
done
for vlen in 128 256 1024; do
  echo "== fuzzing riscv64 with V at $vlen bits, $secs seconds"
  sh tests/fuzz.sh "$secs" riscv64 "rv64,v=true,vext_spec=v1.0,vlen=$vlen"
done
