#!/bin/sh
# Builds the program and its pinned test builds for another architecture
# with Debian's cross compiler (package g++-TRIPLE, toolchain file
# cmake/ARCH.cmake) and, under qemu-user (Debian qemu-user) on each of the
# processors below, replays the fuzz corpus with random edits and runs the
# whole black-box suite on every build, driven by the host's test program
# in BUILD (default build; the README's test command makes it).
#   sh tests/cross.sh ARCH [BUILD]
# ARCH is one of aarch64 i686 armhf ppc64el riscv64 s390x.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-}
# The compilers' triple and qemu's program come from the toolchain file;
# this table gives, for each, the processors to run on and what file(1)
# must say of a build, so that a build of the wrong kind fails here rather
# than passing.  The first processor is Debian's baseline for the
# architecture (ARMv8.0, i686 without SSE, ARMv7, POWER8), so an
# instruction past it stops the run; qemu-s390x cannot emulate IBM's
# named models, so s390x runs as max.
case $arch in
aarch64) cpus="cortex-a72 max" elf="64-bit LSB .*ARM aarch64" ;;
i686) cpus="pentium2" elf="32-bit LSB .*Intel 80386" ;;
armhf) cpus="cortex-a7" elf="32-bit LSB .*ARM, EABI5" ;;
ppc64el) cpus="power8" elf="64-bit LSB .*PowerPC" ;;
riscv64) cpus="rv64" elf="64-bit LSB .*RISC-V" ;;
s390x) cpus="max" elf="64-bit MSB .*IBM S/390" ;;
*)
  echo "usage: sh tests/cross.sh aarch64|i686|armhf|ppc64el|riscv64|s390x [BUILD]" >&2
  exit 2
  ;;
esac
# Read from the toolchain file's set(CROSS_TRIPLE ...) and set(CROSS_QEMU ...).
setting() { sed -n "s/^set($1 \(.*\))\$/\1/p" "$src/cmake/$arch.cmake"; }
triple=$(setting CROSS_TRIPLE)
qemu=$(setting CROSS_QEMU)
build=${2:-$src/build}
[ -x "$build/tests/filter_test" ] || {
  echo "no $build/tests/filter_test: build the tests first (see README)" >&2
  exit 1
}
build=$(cd "$build" && pwd)
out=$src/build-$arch
cmake -S "$src" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/$arch.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
# All: the programs, the builds pinned to each kernel this architecture
# has, and the fuzz target's replayer (a cross build has no test program).
cmake --build "$out" -j2
progs="$out/encipher"
for p in "$out"/tests/encipher_*; do
  progs="$progs $p"
done
for p in $progs "$out/tests/fuzz_filter"; do
  file -L "$p" | grep -Eq "$elf" || {
    echo "$p is not a $arch program: $(file -L "$p")" >&2
    exit 1
  }
done
for cpu in $cpus; do
  run="$qemu -cpu $cpu -L /usr/$triple"
  echo "== fuzz corpus with 20000 edits on $arch $cpu"
  $run "$out/tests/fuzz_filter" --mutate=20000 "$src/tests/fuzz/corpus"
  for prog in $progs; do
    echo "== $prog on $cpu"
    TEST_WRAPPER="$run" "$build/tests/filter_test" "$prog" --gtest_brief=1
  done
done
