#!/usr/bin/env bash
# Installs what the build and the tests need (when run as root), builds
# everything and runs every test through CTest: once in the normal build
# (build/) and once built with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/). Where clang is there, the fuzz targets are built too and
# each runs for a few seconds (tests/fuzz/).
set -euo pipefail
cd "$(dirname "$0")/.."

# lintian, systemd (systemd-analyze) and logrotate check the package.
need=(cmake g++ make libgtest-dev libbenchmark-dev tmux dpkg-dev man-db groff-base clang bindfs fuse3
      lintian systemd logrotate)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" = 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
  else
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them first, e.g.: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

jobs=${JOBS:-$(nproc)}
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"

# The same suite under the sanitizers. The programs are sealed after the
# instrumented link, so the sealed-program checks run on them as built.
asan=${ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORPH_SANITIZE=ON
cmake --build "$asan" -j"$jobs"
ctest --test-dir "$asan" --output-on-failure -j"$jobs"
