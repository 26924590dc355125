#!/bin/sh
# CI's format and lint checks, for a contributor to run before a commit:
# clang-format (.clang-format) over the sources, changing nothing, and
# clang-tidy (.clang-tidy) over src/vigenere.cpp once for each
# configuration it is built in, so that every #if branch of the kernels is
# read: each architecture's own, as Debian's compiler for it builds the
# programs (clang's --target with its default processor, which defines what
# that compiler does), i686 with SSE2 in its baseline, as other
# distributions build it, and the in-process builds (the fuzz target and
# filter_bench, without main) and bench/mca.py's marks.  A build pinned to
# one kernel (KERNEL=...) or named otherwise (PROGRAM_NAME=...) only picks
# values, not branches, so it is not linted again.  Prints only findings
# (not clang-tidy's counts of warnings in system headers) and exits 1 on
# any.  Needs Debian's clang-format and clang-tidy, and for each other
# architecture the headers of its g++-TRIPLE cross compiler.
#   sh tests/lint.sh [ARCH...]   only these (x86_64 aarch64 i686 armhf ppc64el riscv64 s390x)
#   JOBS=N sh tests/lint.sh      N checks at once (default 3)
set -u
cd "$(dirname "$0")/.."

# One clang-tidy run: NAME TRIPLE FLAGS..., findings into $LINT_OUT/NAME.
if [ "${1:-}" = --one ]; then
  name=$2 triple=$3
  shift 3
  out=$LINT_OUT/$name
  clang-tidy --quiet src/vigenere.cpp -- --target="$triple" -std=c++17 -Wall -Wextra "$@" >"$out.raw" 2>&1
  rc=$?
  grep -Ev '^[0-9]+ warnings? (generated|treated as errors)\.?$' "$out.raw" >"$out"
  [ $rc -eq 0 ] || [ -s "$out" ] || echo "clang-tidy failed ($rc) without a message" >"$out"
  exit 0
fi

# Everything missing is named at once, with the line that installs it:
# the tools, and each other architecture's cross compiler for its headers.
missing=
for tool in clang-format clang-tidy; do
  command -v $tool >/dev/null 2>&1 || missing="$missing $tool"
done
# NAME ARCH TRIPLE FLAGS: the slowest (x86-64's intrinsics headers) first.
# riscv64-rvv reads the program's side of the RVV kernel; its part built
# for rv64gcv (ENCIPHER_PART) is not read: clang 14 knows neither the
# names of GCC 14's vector intrinsics nor vl and vtype as registers.
# s390x-vx reads the program's side of the vector facility's kernel, and
# s390x-vx-part its part, built for z13.
# The in-process builds leave unused what only main calls, as the fuzz
# target tells the compiler.
in_process="-DENCIPHER_NO_MAIN -DENCIPHER_SCALE_DOWN=8 -Wno-unused-function -Wno-unused-const-variable"
configs="\
x86_64 x86_64 x86_64-linux-gnu
x86_64-in-process x86_64 x86_64-linux-gnu $in_process
x86_64-mca x86_64 x86_64-linux-gnu -DENCIPHER_MCA -DNDEBUG
aarch64 aarch64 aarch64-linux-gnu
aarch64-in-process aarch64 aarch64-linux-gnu $in_process
aarch64-mca aarch64 aarch64-linux-gnu -DENCIPHER_MCA -DNDEBUG
i686 i686 i686-linux-gnu
i686-sse2 i686 i686-linux-gnu -march=pentium4
armhf armhf arm-linux-gnueabihf
ppc64el ppc64el powerpc64le-linux-gnu
riscv64 riscv64 riscv64-linux-gnu
riscv64-rvv riscv64 riscv64-linux-gnu -DENCIPHER_RVV
s390x s390x s390x-linux-gnu
s390x-vx s390x s390x-linux-gnu -DENCIPHER_VX
s390x-vx-part s390x s390x-linux-gnu -DENCIPHER_VX -DENCIPHER_PART -march=z13"

chosen=$(echo "$configs" | while read -r name arch triple flags; do
  if [ $# -eq 0 ] || echo " $* " | grep -q " $arch "; then
    echo "$name $triple${flags:+ $flags}" # no trailing blank, which xargs -L reads as going on
  fi
done)
[ -n "$chosen" ] || {
  echo "usage: sh tests/lint.sh [x86_64 aarch64 i686 armhf ppc64el riscv64 s390x]" >&2
  exit 2
}
for triple in $(echo "$chosen" | cut -d' ' -f2 | grep -v '^x86_64-' | sort -u); do
  [ -d "/usr/$triple/include" ] || missing="$missing g++-$triple"
done
if [ -n "$missing" ]; then
  echo "lint: missing Debian packages:$missing; install them with:" >&2
  echo "  sudo apt-get install$missing" >&2
  exit 1
fi

status=0
clang-format --dry-run --Werror src/vigenere.cpp tests/*.cpp tests/*.h tests/fuzz/*.cpp tests/fuzz/*.h bench/*.cpp ||
  status=1

LINT_OUT=$(mktemp -d)
export LINT_OUT
trap 'rm -rf "$LINT_OUT"' EXIT
echo "$chosen" | xargs -P "${JOBS:-3}" -L 1 sh "$0" --one
for name in $(echo "$chosen" | cut -d' ' -f1); do
  if [ -s "$LINT_OUT/$name" ]; then
    echo "== clang-tidy, $name"
    cat "$LINT_OUT/$name"
    status=1
  fi
done
exit $status
