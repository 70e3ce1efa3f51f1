#!/usr/bin/env bash
# Installs what the build and the tests need (when run as root), builds
# everything and runs every test through CTest: once in the normal build
# (build/) and once built with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/). Where clang is there, the fuzz targets are built too and
# each runs for a few seconds (tests/fuzz/). The program sources build with
# -Wconversion -Wshadow as errors, and clang-tidy (.clang-tidy) checks them
# where it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

# lintian, systemd (systemd-analyze) and logrotate check the package;
# nasm assembles the tests' DOS node and dosbox runs it (tests/dos/).
need=(cmake g++ make libgtest-dev libbenchmark-dev tmux dpkg-dev man-db groff-base clang bindfs fuse3
      lintian systemd logrotate nasm dosbox)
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

# clang-tidy checks the program sources (.clang-tidy) where it is installed;
# as root the package is installed when missing.
if ! command -v clang-tidy >/dev/null && [ "$(id -u)" = 0 ]; then
  echo "Installing: clang-tidy"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq clang-tidy
fi

jobs=${JOBS:-$(nproc)}
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$jobs"

# The program sources build with -Wconversion -Wshadow as errors (above);
# clang-tidy's bug and performance checks run over the same sources, one
# file per process.
if command -v clang-tidy >/dev/null; then
  echo "clang-tidy over the program sources"
  ls platform/base/*.cpp platform/*.cpp console/*.cpp data/*.cpp nightly/*.cpp setup/*.cpp |
    xargs -P"$jobs" -n1 clang-tidy -p "$build" --quiet 2> >(grep -v 'warnings\? generated\.$' >&2 || true)
else
  echo "clang-tidy is not installed: the program sources were not checked with it" >&2
fi

ctest --test-dir "$build" --output-on-failure -j"$jobs"

# The same suite under the sanitizers. The programs are sealed after the
# instrumented link, so the sealed-program checks run on them as built.
asan=${ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORPH_SANITIZE=ON
cmake --build "$asan" -j"$jobs"
ctest --test-dir "$asan" --output-on-failure -j"$jobs"
