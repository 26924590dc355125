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
. "$src/tests/qemu_run.sh"
arch=${1:-}
# The compilers' triple and qemu's program come from the toolchain file;
# this table gives, for each, the processors to run on and what file(1)
# must say of a build, so that a build of the wrong kind fails here rather
# than passing.  The first processor is Debian's baseline for the
# architecture (ARMv8.0, i686 without SSE, ARMv7, POWER8), so an
# instruction past it stops the run; qemu-s390x cannot emulate IBM's
# named models, so s390x runs as max.  A processor written CPU:KERNEL
# lacks the vector unit that kernel needs (NEON on a Cortex-A9 without
# it, as NVIDIA's Tegra 2; IBM Z before z13, as max without the vector
# facility and each of its enhancements, of which qemu 10 keeps the
# second otherwise, for Debian 13's C library to use; x86 before SSE4.1,
# as the Pentium II): there the build pinned to KERNEL must refuse to
# run, saying so, the fuzz target must not see KERNEL among the kernels
# it runs, and the suite runs on the others, the best choice among them.
# Everywhere else every pinned build must run.  i686's Nehalem has its
# 64-bit mode off, of which qemu-i386 would warn on every run.
case $arch in
aarch64) cpus="cortex-a72 max" elf="64-bit LSB .*ARM aarch64" ;;
i686) cpus="pentium2:sse41 Nehalem,lm=off,syscall=off" elf="32-bit LSB .*Intel 80386" ;;
armhf) cpus="cortex-a7 cortex-a9,neon=off:neon" elf="32-bit LSB .*ARM, EABI5" ;;
ppc64el) cpus="power8" elf="64-bit LSB .*PowerPC" ;;
riscv64) cpus="rv64:rvv rv64,v=true,vext_spec=v1.0,vlen=128 rv64,v=true,vext_spec=v1.0,vlen=256 rv64,v=true,vext_spec=v1.0,vlen=1024" elf="64-bit LSB .*RISC-V" ;;
s390x) cpus="max max,vx=off,vxeh=off,vxeh2=off:vx" elf="64-bit MSB .*IBM S/390" ;;
*)
  echo "usage: sh tests/cross.sh aarch64|i686|armhf|ppc64el|riscv64|s390x [BUILD]" >&2
  exit 2
  ;;
esac
# What the run needs, named at once with the line that installs it, before
# CMake would stop at the first.
qemu_run "$arch" "${cpus%%[ :]*}"
missing=
command -v "$triple-g++" >/dev/null 2>&1 || missing="$missing g++-$triple"
command -v "$qemu" >/dev/null 2>&1 || missing="$missing qemu-user"
command -v file >/dev/null 2>&1 || missing="$missing file"
if [ -n "$missing" ]; then
  echo "cross.sh: missing Debian packages:$missing; install them with:" >&2
  echo "  sudo apt-get install$missing" >&2
  exit 1
fi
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
log=$out/kernels.log
for entry in $cpus; do
  cpu=${entry%%:*}
  lacks=
  [ "$cpu" = "$entry" ] || lacks=${entry#*:}
  qemu_run "$arch" "$cpu"
  echo "== fuzz corpus with 20000 edits on $arch $cpu"
  $run "$out/tests/fuzz_filter" --mutate=20000 "$src/tests/fuzz/corpus" 2>"$log" || {
    cat "$log" >&2
    exit 1
  }
  cat "$log"
  here=" $(sed -n 's/^fuzz_filter: kernels this processor runs: //p' "$log") "
  if [ -n "$lacks" ]; then
    case $here in *" $lacks "*)
      echo "the fuzz target runs the $lacks kernel on $cpu, which lacks its unit" >&2
      exit 1
      ;;
    esac
  fi
  for prog in $progs; do
    kernel=${prog##*/encipher_}
    if [ "$kernel" = "$lacks" ]; then
      # Refused, with the message ctest takes as a skip, and by the same
      # test the best choice makes.
      status=0
      echo 0 | $run "$prog" >/dev/null 2>"$log" || status=$?
      if [ $status -ne 77 ] || ! grep -q "this processor lacks the $kernel kernel" "$log"; then
        echo "$prog ran on $cpu, which lacks its unit (status $status): $(cat "$log")" >&2
        exit 1
      fi
      echo "== $prog on $cpu: refused, as it should be: $(cat "$log")"
      continue
    fi
    echo "== $prog on $cpu"
    TEST_WRAPPER="$run" "$build/tests/filter_test" "$prog" --gtest_brief=1
  done
  [ -z "$lacks" ] || [ -x "$out/tests/encipher_$lacks" ] ||
    echo "== no $arch build pinned to $lacks here: only the kernels above"
  echo "== the best choice on $arch $cpu, the encipher above, is the first of:${here% }"
done
