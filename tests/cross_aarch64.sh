#!/bin/sh
# Builds the program for 64-bit ARM (Debian g++-aarch64-linux-gnu): the
# NEON build that users get, and the portable and NEON builds pinned for
# testing.  Under qemu-aarch64 (Debian qemu-user), as a NEON-only core and
# as one with SVE, it replays the fuzz corpus and runs the whole black-box
# suite on each, driven by the host's test program in BUILD (default
# build; the README's test command makes it).
#   sh tests/cross_aarch64.sh [BUILD]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
[ -x "$build/tests/filter_test" ] || { echo "no $build/tests/filter_test: build the tests first (see README)"; exit 1; }
build=$(cd "$build" && pwd)
out=$src/build-aarch64
cmake -S "$src" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out" -j2 --target encipher encipher_neon encipher_portable fuzz_filter
file "$out/encipher" | grep -q aarch64 || { echo "$out/encipher is not an aarch64 program"; exit 1; }
for cpu in cortex-a72 max; do
  qemu="qemu-aarch64 -cpu $cpu -L /usr/aarch64-linux-gnu"
  $qemu "$out/tests/fuzz_filter" --mutate=20000 "$src/tests/fuzz/corpus"
  for prog in "$out/encipher" "$out/tests/encipher_neon" "$out/tests/encipher_portable"; do
    echo "== $prog on $cpu"
    TEST_WRAPPER="$qemu" "$build/tests/filter_test" "$prog" --gtest_brief=1
  done
done
