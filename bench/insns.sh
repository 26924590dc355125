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
# build/bench-data) and, for its aarch64 rows, the aarch64 build
# (sh tests/cross.sh aarch64); rows whose program is missing are left out.
# WORKLOADS (default "long short keyed huge") picks the columns, DATA the
# folder they are in, and BUILD and BUILD_AARCH64 the builds.  Other
# architectures run with their libraries from /usr/ARCH-linux-gnu (Debian
# g++-ARCH-linux-gnu).  The count is 64-bit: HUGE is counted whole.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
plugin=${TMPDIR:-/tmp}/encipher-insn-count-$(id -u).so
if [ ! -f "$plugin" ] || [ "$src/bench/insn_count.c" -nt "$plugin" ]; then
  cc -O2 -shared -fPIC -o "$plugin" "$src/bench/insn_count.c"
fi

# count ARCH CPU PROGRAM FILE: the program run with FILE as its input.
count() {
  root=/usr/$1-linux-gnu
  [ "$1" = "$(uname -m)" ] && root=/
  out=$(mktemp)
  qemu-"$1" -plugin "$plugin,out=$out" -cpu "$2" -L "$root" "$3" < "$4" > /dev/null 2> "$out.err" ||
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
avx2 x86_64 Haswell $build/tests/encipher_avx2
sse41 x86_64 Nehalem $build/tests/encipher_sse41
portable x86_64 Nehalem $build/tests/encipher_portable
LIST
