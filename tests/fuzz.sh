#!/bin/sh
# Builds the in-process fuzz target (cmake --workflow --preset fuzz: clang
# with libFuzzer, ASan and UBSan) and fuzzes it for SECONDS (default 120)
# from the corpus in tests/fuzz/corpus, with the dictionary beside it.
# New inputs go to build-fuzz/corpus, and an input that fails is left as
# build-fuzz/crash-* (see CONTRIBUTING.md for making it a test).
#   sh tests/fuzz.sh [SECONDS]
# With aarch64 and a qemu processor name (cortex-a72, or max for one with
# SVE) it builds the fuzz-aarch64 preset instead and fuzzes that under
# qemu-aarch64, in build-fuzz-aarch64 (CONTRIBUTING.md lists the packages).
#   sh tests/fuzz.sh SECONDS aarch64 CPU
set -eu
secs=${1:-120}
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"
preset=fuzz
run=
if [ "${2:-}" = aarch64 ]; then
  preset=fuzz-aarch64
  # LeakSanitizer cannot run under qemu-user, and libFuzzer's watchdog
  # threads (the RSS limit and the per-input timeout) hang there.
  run="qemu-aarch64 -cpu ${3:?a qemu-aarch64 processor name} -L /usr/aarch64-linux-gnu"
  export ASAN_OPTIONS=detect_leaks=0
  set -- -rss_limit_mb=0 -timeout=0
else
  set --
fi
out=build-$preset
cmake --workflow --preset $preset >/dev/null
mkdir -p $out/corpus
$run $out/tests/fuzz_filter "$@" -max_total_time="$secs" -max_len=65536 -dict=tests/fuzz/filter.dict \
  -artifact_prefix=$out/ -print_final_stats=1 $out/corpus tests/fuzz/corpus 2>$out/fuzz.log || {
  tail -40 $out/fuzz.log
  exit 1
}
grep -E "^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::" $out/fuzz.log
