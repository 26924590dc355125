#!/bin/sh
# Guest instructions per input byte, counted under qemu-user (Debian
# qemu-user) by the project's own TCG plugin, bench/insn_count.c, which
# this script builds with cc: exact and repeatable, for processors this
# machine is not.  Counts are not times, and instructions differ in cost:
# compare kernels of one architecture only.
#
#   sh bench/insns.sh                      the table of every kernel's
#                                          pinned build on every workload
#   sh bench/insns.sh ARCH CPU PROGRAM < INPUT
#                                          one count: "INSTRUCTIONS BYTES PER_BYTE"
#
# The table needs the workloads (bench/run.py makes them in
# build/bench-data) and, for the rows of other architectures, their builds
# (sh tests/cross.sh ARCH); rows whose program is missing are left out.
# WORKLOADS (default "long short keyed huge") picks the columns, DATA the
# folder they are in, and BUILD, BUILD_AARCH64, BUILD_ARMHF, BUILD_PPC64EL
# and BUILD_S390X the builds.  Other
# architectures run with their libraries from /usr/ARCH-linux-gnu (Debian
# g++-ARCH-linux-gnu).  The count is 64-bit: HUGE is counted whole.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
plugin=${TMPDIR:-/tmp}/encipher-insn-count-$(id -u).so
if [ ! -f "$plugin" ] || [ "$src/bench/insn_count.c" -nt "$plugin" ]; then
  cc -O2 -shared -fPIC -o "$plugin" "$src/bench/insn_count.c"
fi

# count ARCH CPU PROGRAM FILE: the program run with FILE as its input.
# ARCH is qemu's name or Debian's (armhf, ppc64el).  Where ppc64el's libc
# is installed as multiarch, its root is /: the cross root's loader would
# pick up that libc, of another version, and fail.
count() {
  arch=$1 root=/usr/$1-linux-gnu
  case $1 in
  armhf) arch=arm root=/usr/arm-linux-gnueabihf ;;
  ppc64el)
    arch=ppc64le root=/usr/powerpc64le-linux-gnu
    [ -e /lib/powerpc64le-linux-gnu/libc.so.6 ] && root=/
    ;;
  esac
  [ "$1" = "$(uname -m)" ] && root=/
  out=$(mktemp)
  qemu-"$arch" -plugin "$plugin,out=$out" -cpu "$2" -L "$root" "$3" < "$4" > /dev/null 2> "$out.err" ||
    { cat "$out.err" >&2; rm -f "$out" "$out.err"; return 1; }
  awk -v n="$(cat "$out")" -v b="$(wc -c < "$4")" 'BEGIN { printf "%.0f %.0f %.4f\n", n, b, (b ? n / b : 0) }'
  rm -f "$out" "$out.err"
}

if [ $# -ge 3 ]; then
  input=$(mktemp)
  trap 'rm -f "$input"' EXIT
  cat > "$input"
  count "$1" "$2" "$3" "$input"
  exit
fi

build=${BUILD:-$src/build}
build_a64=${BUILD_AARCH64:-$src/build-aarch64}
build_armhf=${BUILD_ARMHF:-$src/build-armhf}
build_ppc=${BUILD_PPC64EL:-$src/build-ppc64el}
build_s390x=${BUILD_S390X:-$src/build-s390x}
data=${DATA:-$build/bench-data}
workloads=${WORKLOADS:-long short keyed huge}
head="| kernel | under |" rule="|---|---|"
for w in $workloads; do
  [ -f "$data/$w.txt" ] || { echo "no $data/$w.txt: run bench/run.py first" >&2; exit 1; }
  head="$head $(echo "$w" | tr a-z A-Z) |" rule="$rule---:|"
done
echo "$head"
echo "$rule"
while read -r kernel arch cpu prog; do
  [ -x "$prog" ] || continue
  row="| $kernel | $arch $cpu |"
  for w in $workloads; do
    row="$row $(count "$arch" "$cpu" "$prog" "$data/$w.txt" | awk '{print $3}') |"
  done
  echo "$row"
done <<LIST
neon aarch64 cortex-a72 $build_a64/tests/encipher_neon
portable aarch64 cortex-a72 $build_a64/tests/encipher_portable
neon armhf cortex-a7 $build_armhf/tests/encipher_neon
vsx ppc64el power8 $build_ppc/tests/encipher_vsx
vx s390x max $build_s390x/tests/encipher_vx
avx2 x86_64 Haswell $build/tests/encipher_avx2
sse41 x86_64 Nehalem $build/tests/encipher_sse41
portable x86_64 Nehalem $build/tests/encipher_portable
LIST
