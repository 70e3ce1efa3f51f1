#!/usr/bin/env bash
# Runs the whole crash sweep and I/O-error sweep over the real kidsweep on
# the sample world, and the sweep of a kidsetup session (every call in
# turn; a few minutes). Extra arguments go to faultsweep (e.g. --crash,
# --io, --setup, --stride 5, --keep).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target kidsweep kidsetup mkworld faultsweep >/dev/null
exec "$build/faultsweep" "$build/kidsweep" "$build/mkworld" --kidsetup "$build/kidsetup" "$@"
