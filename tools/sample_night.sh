#!/usr/bin/env bash
# Builds the programs, writes a fresh sample world to ./sample and runs one
# night of kidsweep on it. The world is written anew each time, so every run
# does a whole night's work.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target kidsweep kidsetup mkworld >/dev/null
"$build/mkworld" sample
cd sample
"../$build/kidsweep" || status=$?
echo
echo "--- sample/orphan/ORPHAN.LOG ---"
cat orphan/ORPHAN.LOG | tr -d '\r'
exit "${status:-0}"
