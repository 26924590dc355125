#!/bin/sh
# Builds the program for every architecture with both compilers in each
# build type that a user or a distribution may choose, warnings as errors,
# so that a build which no other step makes cannot stop compiling unseen
# (an asm operand that fits only some builds, a function built without
# its vector unit where -O0 does not inline it).  Each row of the table
# below is one build; a row that another step of .ci/run builds already
# names that step, and is left to it.  Where the suite does not run, only
# the code that differs is built: encipher, which holds every kernel.
# One row also runs the fuzz corpus and the black-box suite under
# qemu-user, driven by the host's test program in BUILD (default build;
# the README's test command makes it), as tests/cross.sh does.
#   sh tests/build_matrix.sh [BUILD]
#   JOBS=N sh tests/build_matrix.sh    N builds at once (default 2)
# The builds go to build-matrix/ARCH-COMPILER[-BASELINE]-TYPE, each with
# its log beside it.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
out=$src/build-matrix

# ARCH: x86_64 is the host's compiler, any other the toolchain file
# cmake/ARCH.cmake (GCC) or cmake/ARCH-clang.cmake (clang).  BASELINE: a
# -march added to the flags, - for none; i686 with SSE2 (pentium4), as
# other i686 distributions build, makes the portable kernel's words
# vectors (kVectorWords).  TYPE: the CMake build type, or O2 for type None
# with -O2 alone, as a distribution builds.  BY: here; suite, here and run
# under qemu; or the step of .ci/run that builds it: release-preset (the
# release workflow with that compiler), dpkg-buildflags (Debian's own
# flags, -O2 among them) or cross.sh (tests/cross.sh ARCH).
table="\
x86_64  g++     -        Debug    here
x86_64  g++     -        Release  release-preset
x86_64  g++     -        O2       dpkg-buildflags
x86_64  clang++ -        Debug    here
x86_64  clang++ -        Release  release-preset
x86_64  clang++ -        O2       here
aarch64 g++     -        Debug    here
aarch64 g++     -        Release  cross.sh
aarch64 g++     -        O2       here
aarch64 clang++ -        Debug    here
aarch64 clang++ -        Release  here
aarch64 clang++ -        O2       here
i686    g++     -        Debug    here
i686    g++     -        Release  cross.sh
i686    g++     -        O2       here
i686    clang++ -        Debug    here
i686    clang++ -        Release  here
i686    clang++ -        O2       here
i686    g++     pentium4 Debug    here
i686    g++     pentium4 Release  here
i686    g++     pentium4 O2       suite
i686    clang++ pentium4 Debug    here
i686    clang++ pentium4 Release  here
i686    clang++ pentium4 O2       here
armhf   g++     -        Debug    here
armhf   g++     -        Release  cross.sh
armhf   g++     -        O2       here
armhf   clang++ -        Debug    here
armhf   clang++ -        Release  here
armhf   clang++ -        O2       here
ppc64el g++     -        Debug    here
ppc64el g++     -        Release  cross.sh
ppc64el g++     -        O2       here
ppc64el clang++ -        Debug    here
ppc64el clang++ -        Release  here
ppc64el clang++ -        O2       here
riscv64 g++     -        Debug    here
riscv64 g++     -        Release  cross.sh
riscv64 g++     -        O2       here
riscv64 clang++ -        Debug    here
riscv64 clang++ -        Release  here
riscv64 clang++ -        O2       here
s390x   g++     -        Debug    here
s390x   g++     -        Release  cross.sh
s390x   g++     -        O2       here
s390x   clang++ -        Debug    here
s390x   clang++ -        Release  here
s390x   clang++ -        O2       here"

# The processors the suite row runs on: qemu has no Pentium 4, so a
# Pentium III with SSE2 added stands for that baseline (the portable
# kernel, built with vector words), and Nehalem runs the SSE4.1 kernel
# beside it (64-bit mode off, of which qemu-i386 would warn on every run).
suite_cpus="pentium3,sse2=on Nehalem,lm=off,syscall=off"

name_of() { # ARCH COMPILER BASELINE TYPE
  compiler=gcc
  [ "$2" = g++ ] || compiler=clang
  baseline=
  [ "$3" = - ] || baseline=-$3
  echo "$1-$compiler$baseline-$4"
}

toolchain_of() { # ARCH COMPILER
  if [ "$2" = g++ ]; then
    echo "$src/cmake/$1.cmake"
  else
    echo "$src/cmake/$1-clang.cmake"
  fi
}

# One build: ARCH COMPILER BASELINE TYPE BY; a line of its own at the end,
# the log only where it failed.
if [ "${1:-}" = --row ]; then
  arch=$2 cxx=$3 march=$4 type=$5 by=$6
  dir=$out/$(name_of "$arch" "$cxx" "$march" "$type")
  flags=
  [ "$type" != O2 ] || flags=-O2 type=None
  [ "$march" = - ] || flags="${flags:+$flags }-march=$march"
  testing=OFF targets=encipher
  [ "$by" != suite ] || testing=ON targets="$targets fuzz_filter"
  start=$(date +%s)
  rm -rf "$dir"
  set -- -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_FLAGS="$flags" -DENCIPHER_WERROR=ON \
    -DBUILD_TESTING=$testing -DENCIPHER_BENCH=OFF
  if [ "$arch" = x86_64 ]; then
    set -- "$@" -DCMAKE_CXX_COMPILER="$cxx"
  else
    set -- "$@" -DCMAKE_TOOLCHAIN_FILE="$(toolchain_of "$arch" "$cxx")"
  fi
  # shellcheck disable=SC2086 # the targets are words
  if cmake "$@" >"$dir.log" 2>&1 && cmake --build "$dir" --target $targets >>"$dir.log" 2>&1; then
    echo "ok $dir ($(($(date +%s) - start)) s)"
  else
    echo "FAILED $dir: $(cat "$dir.log")"
    exit 1
  fi
  exit 0
fi

build=${1:-$src/build}
[ -x "$build/tests/filter_test" ] || {
  echo "no $build/tests/filter_test: build the tests first (see README)" >&2
  exit 1
}
build=$(cd "$build" && pwd)

# Every compiler the rows need, and qemu for the suite, before any build:
# what is missing is named with the line that installs it.
rows=$(echo "$table" | while read -r arch cxx march type by; do
  case $by in here | suite) echo "$arch $cxx $march $type $by" ;; esac
done)
missing=$(echo "$rows" | while read -r arch cxx march type by; do
  if [ "$cxx" = clang++ ]; then
    command -v clang++ >/dev/null 2>&1 || echo clang
  elif [ "$arch" = x86_64 ]; then
    command -v g++ >/dev/null 2>&1 || echo g++
  fi
  if [ "$arch" != x86_64 ]; then
    # clang takes the cross compiler's C++ library.
    triple=$(sed -n 's/^set(CROSS_TRIPLE \(.*\))$/\1/p' "$src/cmake/$arch.cmake")
    command -v "$triple-g++" >/dev/null 2>&1 || echo "g++-$triple"
  fi
  if [ "$by" = suite ]; then
    command -v "$(sed -n 's/^set(CROSS_QEMU \(.*\))$/\1/p' "$src/cmake/$arch.cmake")" >/dev/null 2>&1 ||
      echo qemu-user
  fi
done | sort -u | tr '\n' ' ')
if [ -n "$missing" ]; then
  echo "build_matrix: missing compilers or qemu; install them with: sudo apt-get install ${missing% }" >&2
  exit 1
fi

mkdir -p "$out"
status=0
echo "$rows" | xargs -P "${JOBS:-2}" -L 1 sh "$0" --row || status=1
[ $status -eq 0 ] || {
  echo "build_matrix: a build failed (above)" >&2
  exit 1
}

. "$src/tests/qemu_run.sh"
echo "$rows" | while read -r arch cxx march type by; do
  [ "$by" = suite ] || continue
  dir=$out/$(name_of "$arch" "$cxx" "$march" "$type")
  log=$dir/fuzz.log
  for cpu in $suite_cpus; do
    qemu_run "$arch" "$cpu"
    echo "== fuzz corpus with 20000 edits, $dir on $cpu"
    $run "$dir/tests/fuzz_filter" --mutate=20000 "$src/tests/fuzz/corpus" 2>"$log" || {
      cat "$log" >&2
      exit 1
    }
    cat "$log"
    echo "== $dir/encipher on $cpu"
    TEST_WRAPPER="$run" "$build/tests/filter_test" "$dir/encipher" --gtest_brief=1
  done
done
