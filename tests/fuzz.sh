#!/bin/sh
# Builds the in-process fuzz target (cmake --workflow --preset fuzz: clang
# with libFuzzer, ASan and UBSan) and fuzzes it for SECONDS (default 120)
# from the corpus in tests/fuzz/corpus, with the dictionary beside it.
# New inputs go to build-fuzz/corpus, and an input that fails is left as
# build-fuzz/crash-* (see CONTRIBUTING.md for making it a test).
#   sh tests/fuzz.sh [SECONDS]
# With an architecture and a qemu processor name it builds the
# fuzz-ARCH preset instead (clang cross build, cmake/ARCH-clang.cmake) and
# fuzzes that under qemu-user, in build-fuzz-ARCH (CONTRIBUTING.md lists the
# packages each needs):
#   aarch64 cortex-a72 (NEON) or max (SVE too)   libFuzzer, ASan, UBSan
#   armhf cortex-a7 (NEON)                       libFuzzer, ASan, UBSan
#   i686 Nehalem,lm=off,syscall=off (SSE4.1)     libFuzzer, ASan, UBSan
#   ppc64el power8 (VSX)                         the plain driver's random edits, UBSan
#   s390x max (the vector facility)              libFuzzer, UBSan
#   riscv64 rv64,v=true,vlen=N (RVV)             the plain driver's random edits, UBSan
# For s390x it first fetches Debian's s390x clang runtimes into
# build-fuzz-s390x (apt-get download, dpkg-deb -x), which cannot be
# installed beside the host's packages.  riscv64 builds with Debian's
# g++-riscv64-linux-gnu (GCC builds its RVV kernel, from Debian 13's GCC
# 14 on; clang's runtimes there have no libFuzzer), without ASan, which
# stops on a check of its own under qemu-riscv64.
#   sh tests/fuzz.sh SECONDS ARCH CPU
set -eu
secs=${1:-120}
arch=${2:-}
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"
. tests/qemu_run.sh
preset=fuzz
run=
libfuzzer=yes
case $arch in
'') set -- ;;
aarch64 | armhf | i686 | ppc64el | riscv64 | s390x)
  preset=fuzz-$arch
  cpu=${3:?a qemu processor name for $arch}
  qemu_run "$arch" "$cpu"
  # LeakSanitizer cannot run under qemu-user, and libFuzzer's watchdog
  # threads (the RSS limit and the per-input timeout) hang there.
  export ASAN_OPTIONS=detect_leaks=0
  set -- -rss_limit_mb=0 -timeout=0
  # ASan's unwinder finds no frames under qemu-arm and then stops on a
  # check of its own: allocations record one frame, and reports use the
  # frame pointers.
  [ "$arch" = armhf ] && ASAN_OPTIONS=$ASAN_OPTIONS:malloc_context_size=1:fast_unwind_on_fatal=1
  # Debian's compiler-rt has no libFuzzer for ppc64el.
  [ "$arch" = ppc64el ] && libfuzzer=
  [ "$arch" = riscv64 ] && libfuzzer=
  ;;
*)
  echo "usage: sh tests/fuzz.sh [SECONDS [aarch64|armhf|i686|ppc64el|riscv64|s390x CPU]]" >&2
  exit 2
  ;;
esac
out=build-$preset
if [ "$arch" = s390x ] && [ ! -e $out/clang-resources/lib/linux/libclang_rt.fuzzer-s390x.a ]; then
  # clang's own headers beside the s390x runtimes: its -resource-dir
  # (see cmake/s390x-clang.cmake).  apt needs s390x among its
  # architectures (dpkg --add-architecture s390x, apt-get update).
  version=$(clang++ -dumpversion | cut -d. -f1)
  rm -rf $out/clang-rt-s390x $out/clang-resources
  mkdir -p $out/clang-rt-s390x $out/clang-resources
  (cd $out/clang-rt-s390x && apt-get download -q -o APT::Sandbox::User=root "libclang-rt-$version-dev:s390x" >/dev/null)
  dpkg-deb -x $out/clang-rt-s390x/*.deb $out/clang-rt-s390x
  ln -s "$(clang++ -print-resource-dir)/include" $out/clang-resources/include
  ln -s "$(cd $out/clang-rt-s390x/usr/lib/llvm-"$version"/lib/clang/*/lib && pwd)" $out/clang-resources/lib
fi
cmake --workflow --preset $preset >/dev/null
# Under qemu the processor is chosen to have every vector unit of its
# architecture: the target must say it goes through every kernel.
covers() {
  [ -z "$run" ] && return
  here=" $(sed -n 's/^fuzz_filter: kernels this processor runs: //p' $out/fuzz.log) "
  for kernel in $(tr ';' ' ' <$out/tests/kernels); do
    case $here in *" $kernel "*) ;; *)
      echo "the fuzz target does not run the $kernel kernel as $arch $cpu (it runs:$here)" >&2
      exit 1
      ;;
    esac
  done
}
if [ -z "$libfuzzer" ]; then
  # The plain driver: the corpus, then random edits of it for the time
  # given; a failing input is left as $out/crash-*.
  $run $out/tests/fuzz_filter --seconds="$secs" --artifact_prefix=$out/ tests/fuzz/corpus >$out/fuzz.log 2>&1 || {
    tail -40 $out/fuzz.log
    exit 1
  }
  cat $out/fuzz.log
  covers
  exit
fi
mkdir -p $out/corpus
if [ "$arch" = i686 ]; then
  # Under qemu-i386 the 32-bit directory reads of libFuzzer's runtime fail
  # on ext4, whose directory offsets are 64-bit hashes, and it would find
  # both corpora empty: it is given their files by name instead.
  ls $out/corpus/* tests/fuzz/corpus/* 2>/dev/null | paste -sd, >$out/seeds
  set -- "$@" -seed_inputs=@$out/seeds
fi
$run $out/tests/fuzz_filter "$@" -max_total_time="$secs" -max_len=65536 -dict=tests/fuzz/filter.dict \
  -artifact_prefix=$out/ -print_final_stats=1 $out/corpus tests/fuzz/corpus 2>$out/fuzz.log || {
  tail -40 $out/fuzz.log
  exit 1
}
grep -E "^fuzz_filter: kernels|^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::" $out/fuzz.log
covers
