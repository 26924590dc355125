#!/bin/sh
# Guest instructions per input byte, counted under qemu-user (Debian
# qemu-user) by the project's own TCG plugin, bench/insn_count.c, which
# this script builds with cc: exact and repeatable, for processors this
# machine is not.  Counts are not times, and instructions differ in cost:
# compare kernels of one architecture, and a kernel with the yardstick
# beside it.  One artefact: where an x86 instruction of a hot loop lies
# across a page boundary, qemu gives it a block of its own and the count
# gains about one for each time it runs, with no change to the code (the
# address of the loop moves when other code grows).
#
#   sh bench/insns.sh                      the table: every kernel's pinned
#                                          build on every workload, with
#                                          Debian's own tr beside it
#   sh bench/insns.sh ARCH CPU PROGRAM [ARG...] < INPUT
#                                          one count: "INSTRUCTIONS BYTES PER_BYTE"
#
# ARCH is x86_64 (this machine's build, BUILD, default build) or one of
# tests/cross.sh's architectures (aarch64 i686 armhf ppc64el riscv64
# s390x), whose build is build-ARCH (sh tests/cross.sh ARCH makes it;
# BUILD_ARCH, as BUILD_riscv64, names another).  A program that is not an
# absolute path is taken within the build of its row's architecture; rows
# whose program is missing are left out.  A cross build runs with its
# libraries from the cross compiler's root, /usr/TRIPLE (Debian
# g++-TRIPLE), as its toolchain file cmake/ARCH.cmake names it, or from
# ROOT_ARCH (as ROOT_riscv64) for a build by another release's compiler:
# riscv64's RVV kernel is built by Debian 13's, whose qemu has no plugins,
# and counted by this machine's qemu with Debian 13's cross root, as
#   ROOT_riscv64=/TRIXIE/usr/riscv64-linux-gnu BUILD_riscv64=... sh bench/insns.sh
#
# The workloads come from DATA (default build/bench-data, which
# bench/run.py makes); WORKLOADS (default "long short keyed huge") picks
# the columns.  The tr column is `tr A-Z B-ZA` of Debian's coreutils for
# the row's architecture on the same emulated processor, counted on
# TR_WORKLOAD (default short), and the last column divides the SHORT
# count by it.  The packages are fetched with `apt-get download
# coreutils:ARCH` (with a private package list of that architecture where
# apt does not list it) into build/insns-cache and unpacked there with
# dpkg-deb -x; an architecture that Debian's release does not build (as
# riscv64 in Debian 12) says so in the column.  The count is 64-bit: HUGE
# is counted whole.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$src/build}
cache=${INSNS_CACHE:-$src/build/insns-cache}
mkdir -p "$cache"
plugin=$cache/insn_count.so
if [ ! -f "$plugin" ] || [ "$src/bench/insn_count.c" -nt "$plugin" ]; then
  cc -O2 -shared -fPIC -o "$plugin" "$src/bench/insn_count.c"
fi

# The triple and qemu program of ARCH, from its toolchain file, as
# tests/cross.sh reads them; this machine's own for x86_64.
setting() { sed -n "s/^set($2 \(.*\))\$/\1/p" "$src/cmake/$1.cmake"; }
triple() { if [ "$1" = x86_64 ]; then echo x86_64-linux-gnu; else setting "$1" CROSS_TRIPLE; fi; }
qemu() { if [ "$1" = x86_64 ]; then echo qemu-x86_64; else setting "$1" CROSS_QEMU; fi; }
# Debian's name for the architecture.
debian_arch() {
  case $1 in
  x86_64) echo amd64 ;;
  aarch64) echo arm64 ;;
  i686) echo i386 ;;
  *) echo "$1" ;;
  esac
}

# count ARCH CPU FILE PROGRAM [ARG...]: the program run with FILE as its
# input.  The guest's library path names the cross root as well, so that
# its loader never takes a libc of another version from the multiarch
# folders of this machine.
count() {
  arch=$1 cpu=$2 file=$3
  shift 3
  eval "root=\${ROOT_$arch:-/usr/$(triple "$arch")}"
  [ "$arch" = x86_64 ] && root=/
  out=$cache/count.$$
  QEMU_SET_ENV=LD_LIBRARY_PATH=$root/lib "$(qemu "$arch")" -plugin "$plugin,out=$out" -cpu "$cpu" -L "$root" "$@" \
    < "$file" > /dev/null 2> "$out.err" || { cat "$out.err" >&2; rm -f "$out" "$out.err"; return 1; }
  awk -v n="$(cat "$out")" -v b="$(wc -c < "$file")" 'BEGIN { printf "%.0f %.0f %.4f\n", n, b, (b ? n / b : 0) }'
  rm -f "$out" "$out.err"
}

if [ $# -ge 3 ]; then
  input=$cache/input.$$
  trap 'rm -f "$input"' EXIT
  cat > "$input"
  arch=$1 cpu=$2
  shift 2
  count "$arch" "$cpu" "$input" "$@"
  exit
fi

# tr_of ARCH: Debian's tr for ARCH, unpacked in the cache, or nothing
# where Debian has no build of coreutils for it.
tr_of() {
  deb=$(debian_arch "$1") dir=$cache/coreutils-$(debian_arch "$1")
  if [ ! -x "$dir/usr/bin/tr" ]; then
    rm -rf "$dir" && mkdir -p "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial"
    (
      cd "$dir"
      apt-get -q download "coreutils:$deb" > apt.log 2>&1 ||
        {
          # A private list of the architecture's packages, where apt
          # on this machine lists others only.
          private="-o APT::Architecture=$deb -o APT::Architectures::=$deb -o Dir::State::Lists=$dir/apt/lists
            -o Dir::Cache=$dir/apt/cache -o Dir::State::status=/dev/null"
          # shellcheck disable=SC2086
          apt-get -q $private update >> apt.log 2>&1 && apt-get -q $private download "coreutils:$deb" >> apt.log 2>&1
        } || exit 0
      dpkg-deb -x coreutils_*.deb .
    )
  fi
  [ -x "$dir/usr/bin/tr" ] && echo "$dir/usr/bin/tr"
  return 0
}

data=${DATA:-$build/bench-data}
workloads=${WORKLOADS:-long short keyed huge}
tr_workload=${TR_WORKLOAD:-short}
head="| kernel | under |" rule="|---|---|"
for w in $workloads; do
  [ -f "$data/$w.txt" ] || { echo "no $data/$w.txt: run bench/run.py first" >&2; exit 1; }
  head="$head $(echo "$w" | tr a-z A-Z) |" rule="$rule---:|"
done
[ -f "$data/$tr_workload.txt" ] || { echo "no $data/$tr_workload.txt: run bench/run.py first" >&2; exit 1; }
head="$head \`tr\` |" rule="$rule---:|"
case " $workloads " in *" short "*) head="$head SHORT / \`tr\` |" rule="$rule---:|" ;; esac
echo "$head"
echo "$rule"
trs=
# Each architecture's build, for rows that name it.
[ -n "${BUILD_AARCH64:-}" ] && BUILD_aarch64=$BUILD_AARCH64
for arch in aarch64 i686 armhf ppc64el riscv64 s390x; do
  eval "build_$arch=\${BUILD_$arch:-$src/build-$arch}"
done
build_a64=$build_aarch64
while read -r kernel arch cpu prog; do
  case $prog in
  /*) ;;
  *)
    if [ "$arch" = x86_64 ]; then
      prog=$build/$prog
    else
      eval "prog=\$build_$arch/\$prog"
    fi
    ;;
  esac
  [ -x "$prog" ] || continue
  row="| $kernel | $arch $cpu |" short=
  for w in $workloads; do
    per=$(count "$arch" "$cpu" "$data/$w.txt" "$prog" | awk '{print $3}')
    row="$row $(printf %.2f "$per") |"
    [ "$w" = short ] && short=$per
  done
  # tr once for each architecture and processor.
  tr=$(echo "$trs" | awk -F '|' -v k="$arch/$cpu" '$1 == k { print $2 }')
  if [ -z "$tr" ]; then
    program=$(tr_of "$arch")
    if [ -n "$program" ]; then
      tr=$(count "$arch" "$cpu" "$data/$tr_workload.txt" "$program" A-Z B-ZA | awk '{printf "%.2f", $3}')
    else
      tr="no Debian build"
    fi
    trs="$trs
$arch/$cpu|$tr"
  fi
  row="$row $tr |"
  if [ -n "$short" ]; then
    case $tr in
    no*) row="$row – |" ;;
    *) row="$row $(awk -v s="$short" -v t="$tr" 'BEGIN { printf "%.2f", s / t }') |" ;;
    esac
  fi
  echo "$row"
done <<LIST
neon aarch64 cortex-a72 tests/encipher_neon
portable aarch64 cortex-a72 tests/encipher_portable
avx2 x86_64 Haswell tests/encipher_avx2
sse41 x86_64 Nehalem tests/encipher_sse41
portable x86_64 Nehalem tests/encipher_portable
vsx ppc64el power8 tests/encipher_vsx
portable ppc64el power8 tests/encipher_portable
vx s390x max tests/encipher_vx
portable s390x max tests/encipher_portable
rvv riscv64 rv64,v=true,vext_spec=v1.0,vlen=128 tests/encipher_rvv
portable riscv64 rv64 tests/encipher_portable
neon armhf cortex-a7 tests/encipher_neon
portable armhf cortex-a7 tests/encipher_portable
sse41 i686 Nehalem,lm=off,syscall=off tests/encipher_sse41
portable i686 pentium2 tests/encipher_portable
LIST
