#!/bin/sh
# Guest instructions per input byte of each kernel's pinned build on the
# benchmark's workloads, counted under qemu-user by INSNS (default
# ../shared/tools/insns): exact and repeatable, for processors this machine
# is not.  Counts are not times, and instructions differ in cost: compare
# kernels of one architecture only.  Needs the workloads (bench/run.py makes
# them in build/bench-data) and the aarch64 build (tests/cross_aarch64.sh).
# HUGE is counted on its first 200 MB, as the counter's output stops at
# 2^31 instructions.
#   sh bench/insns.sh [INSNS]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
insns=${1:-$src/../shared/tools/insns}
data=$src/build/bench-data
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
{ head -c 200000000 "$data/huge.txt"; printf '\n0\n'; } > "$tmp/huge.txt"
printf '| kernel | under | LONG | SHORT | HUGE |\n|---|---|---:|---:|---:|\n'
while read -r kernel arch cpu prog; do
  row="| $kernel | $arch $cpu"
  for w in "$data/long.txt" "$data/short.txt" "$tmp/huge.txt"; do
    row="$row | $("$insns" "$arch" "$cpu" "$src/$prog" < "$w" 2>/dev/null | awk '{print $3}')"
  done
  echo "$row |"
done <<'LIST'
neon aarch64 cortex-a72 build-aarch64/tests/encipher_neon
portable aarch64 cortex-a72 build-aarch64/tests/encipher_portable
avx2 x86_64 Haswell build/tests/encipher_avx2
sse41 x86_64 Nehalem build/tests/encipher_sse41
portable x86_64 Nehalem build/tests/encipher_portable
LIST
