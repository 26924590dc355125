#!/bin/sh
# Builds the in-process fuzz target (cmake --workflow --preset fuzz: clang
# with libFuzzer, ASan and UBSan) and fuzzes it for SECONDS (default 120)
# from the corpus in tests/fuzz/corpus, with the dictionary beside it.
# New inputs go to build-fuzz/corpus, and an input that fails is left as
# build-fuzz/crash-* (see the README for making it a test).
#   sh tests/fuzz.sh [SECONDS]
set -eu
secs=${1:-120}
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"
cmake --workflow --preset fuzz >/dev/null
mkdir -p build-fuzz/corpus
build-fuzz/tests/fuzz_filter -max_total_time="$secs" -max_len=65536 -dict=tests/fuzz/filter.dict \
  -artifact_prefix=build-fuzz/ -print_final_stats=1 build-fuzz/corpus tests/fuzz/corpus 2>build-fuzz/fuzz.log || {
  tail -40 build-fuzz/fuzz.log
  exit 1
}
grep -E "^#[0-9]+ +DONE|^stat::" build-fuzz/fuzz.log
