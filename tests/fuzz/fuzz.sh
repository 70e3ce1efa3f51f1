#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in a build
# directory of their own, writes the seed corpora and runs every target.
#   tests/fuzz/fuzz.sh [SECONDS-PER-TARGET [BUILD-DIR]]
# Default: 60 s per target in build-fuzz/. The targets run side by side; the
# corpora grow in BUILD-DIR/corpus/<target>, a finding is kept as
# BUILD-DIR/findings/<target>/crash-* and ends the script with status 1.
# Each target's count of executions is printed. Status 77: no clang.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
secs=${1:-60}
build=${2:-$src/build-fuzz}
if ! command -v clang++ >/dev/null || ! command -v clang >/dev/null; then
  echo "fuzz targets skipped: clang is not installed (apt-get install clang)"
  exit 77
fi
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORPH_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"${JOBS:-6}" --target fuzz_all >/dev/null
mkdir -p "$build/seeds" "$build/corpus" "$build/findings"
"$build/tests/fuzz/fuzz_seeds" "$build/seeds"

targets=(fuzz_records fuzz_night fuzz_config fuzz_color fuzz_3rdparty fuzz_keys)
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  (
    cd "$build/findings/$t"
    rc=0
    "$build/tests/fuzz/$t" -max_total_time="$secs" -max_len=12000 -timeout=20 -rss_limit_mb=1024 \
      -print_final_stats=1 "$build/corpus/$t" "$build/seeds/$t" >"$build/$t.log" 2>&1 || rc=$?
    echo "$rc" >"$build/$t.rc"
  ) &
done
wait

fail=0
total=0
for t in "${targets[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log" | tail -1)
  rc=$(cat "$build/$t.rc")
  total=$((total + ${runs:-0}))
  if [ "$rc" != 0 ]; then
    echo "FAIL $t (status $rc), see $build/$t.log:"
    grep -m5 -E "fuzz check failed|ERROR|runtime error|SUMMARY" "$build/$t.log" || tail -5 "$build/$t.log"
    fail=1
  else
    printf '%-14s %12s executions, no finding\n' "$t" "${runs:-?}"
  fi
done
echo "all targets: $total executions in ${secs} s each"
exit $fail
