#!/bin/sh
# Builds the program for 64-bit ARM, where it has only the portable
# kernel, and runs the rule table and the differential tests on it under
# qemu-aarch64, driven by the host's test program in BUILD (default build).
#   sh tests/cross_aarch64.sh [BUILD]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
out=$src/build-aarch64
cmake -S "$src" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$out" -j2 --target encipher
file "$out/encipher" | grep -q aarch64 || { echo "$out/encipher is not an aarch64 program"; exit 1; }
TEST_WRAPPER="qemu-aarch64 -L /usr/aarch64-linux-gnu" "$build/tests/filter_test" "$out/encipher" \
  --gtest_filter='Filter/Rules.*:Differential.*:Filter.Leaves*:Filter.Arguments*'
