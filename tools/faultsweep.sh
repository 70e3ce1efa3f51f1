#!/usr/bin/env bash
# Runs the whole crash sweep and I/O-error sweep over kidsweep on the
# sample world, and the sweep of a kidsetup session (every call in turn; a
# few minutes). The programs swept are the test build (test-programs/ of
# the build tree), which takes the fault from the environment. Extra
# arguments go to faultsweep (e.g. --crash, --io, --setup, --stride 5,
# --keep).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target test_kidsweep test_kidsetup mkworld faultsweep >/dev/null
exec "$build/faultsweep" "$build/test-programs/kidsweep" "$build/mkworld" \
  --kidsetup "$build/test-programs/kidsetup" "$@"
