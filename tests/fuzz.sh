#!/bin/sh
# Fuzzes the sanitized program with AFL++ for SECONDS (default 120), then
# checks every input the fuzzer kept against the model, on the fuzzed
# build and on each kernel of the build in BUILD (default build).
#   sh tests/fuzz.sh [SECONDS] [BUILD]
set -eu
secs=${1:-120}
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${2:-$src/build}" && pwd)
out=$src/build-fuzz
CC=afl-clang-fast CXX=afl-clang-fast++ cmake -S "$src" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DENCIPHER_SANITIZE=ON -DENCIPHER_WERROR=OFF >/dev/null
cmake --build "$out" -j2 --target encipher corpus_check >/dev/null
rm -rf "$out/findings"
# The machine's core pattern and CPU governor are not the fuzzer's business.
AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 \
  afl-fuzz -i "$src/tests/fuzz/seeds" -o "$out/findings" -V "$secs" -m none -- "$out/encipher" >"$out/afl.log" 2>&1 || {
  tail -30 "$out/afl.log"
  exit 1
}
findings=$out/findings/default
grep -E "^(execs_done|execs_per_sec|corpus_count|saved_crashes|saved_hangs|run_time)" "$findings/fuzzer_stats"
bad=$(find "$findings/crashes" "$findings/hangs" -type f ! -name README.txt | wc -l)
if [ "$bad" -ne 0 ]; then
  echo "the fuzzer found $bad crashing or hanging inputs in $findings"
  exit 1
fi
"$out/tests/corpus_check" "$findings/queue" "$out/encipher" "$build/encipher" \
  "$build/tests/encipher_portable" "$build/tests/encipher_avx2" "$build/tests/encipher_avx512" "$build/tests/encipher_vbmi2"
