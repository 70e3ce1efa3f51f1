#!/usr/bin/env bash
# check_layers_test.sh: runs check_layers.sh on small trees in a temporary
# directory, one include planted in each, and fails when the checker lets
# a climbing include through or refuses an allowed one.
set -uo pipefail
checker=$(cd "$(dirname "$0")" && pwd)/check_layers.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A tree with one header per layer, each including nothing.
make_tree() {
  local t=$1 d
  for d in platform/base platform console data nightly setup; do
    mkdir -p "$t/$d"
    printf '#pragma once\n' >"$t/$d/h.h"
  done
  printf '#pragma once\n' >"$t/platform/test_hooks.h"
}

# Each case: the file that gets the include, the include line, and whether
# the checker must pass (0) or fail (1).
cases=(
  'data/a.cpp|#include "platform/base/h.h"|0'
  'data/a.cpp|#include "data/h.h"|0'
  'data/a.cpp|#include "h.h"|0'
  'nightly/a.cpp|#include "console/h.h"|0'
  'setup/a.cpp|#include <vector>|0'
  'data/a.cpp|#include <console/h.h>|0'
  'console/a.cpp|#include <data/h.h>|1'
  'platform/base/a.h|#include "platform/h.h"|1'
  'platform/a.cpp|#include "console/h.h"|1'
  'console/a.cpp|#include "data/h.h"|1'
  'console/a.cpp|#include "../data/h.h"|1'
  'data/a.h|#include "nightly/h.h"|1'
  'data/a.h|  #  include "setup/h.h"|1'
  'nightly/a.cpp|#include "setup/h.h"|1'
  'setup/a.cpp|#include "nightly/h.h"|1'
  'data/a.cpp|#include "support/world.h"|1'
  'platform/a.cpp|#include "platform/test_hooks.h"|0'
  'platform/a.cpp|#include "test_hooks.h"|0'
  'console/a.cpp|#include "platform/test_hooks.h"|1'
)

failed=0
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r file line want <<<"$c"
  n=$((n + 1))
  t=$tmp/$n
  make_tree "$t"
  printf '%s\n' "$line" >"$t/$file"
  out=$("$checker" "$t" 2>&1)
  got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $file with '$line': status $got, want $want"
    echo "$out"
    failed=1
  elif [ "$want" -eq 1 ] && ! grep -q "^$file:1: " <<<"$out"; then
    echo "FAIL: $file with '$line': the offending line is not named"
    echo "$out"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "check_layers_test: every case as expected"
exit "$failed"
