#!/usr/bin/env bash
# check_layers_test.sh: runs check_layers.sh on small trees in a temporary
# directory, one line planted in each (an include, an exit, a screen
# write), and fails when the checker lets a climbing include, an include
# back into a module that includes the planted one, an exit or a screen
# write of data/ or platform/ through, or refuses an allowed one.
set -uo pipefail
checker=$(cd "$(dirname "$0")" && pwd)/check_layers.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A tree with one header per layer, each including nothing, and one
# module that includes another: platform/m.h includes platform/h.h.
make_tree() {
  local t=$1 d
  for d in platform/base platform console data nightly setup; do
    mkdir -p "$t/$d"
    printf '#pragma once\n' >"$t/$d/h.h"
  done
  printf '#pragma once\n' >"$t/platform/test_hooks.h"
  printf '#pragma once\n#include "platform/h.h"\n' >"$t/platform/m.h"
}

# Each case: the file that gets the line, the line, and whether the
# checker must pass (0) or fail (1).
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
  # Two modules that include each other: platform/m includes platform/h
  # already, so an include of m's header by h's source or header closes
  # the pair; an include that points the same way does not.
  'platform/h.cpp|#include "platform/m.h"|1'
  'platform/h.cpp|#include "m.h"|1'
  'platform/h.h|#include "m.h"|1'
  'platform/a.cpp|#include "platform/m.h"|0'
  'platform/m.cpp|#include "platform/h.h"|0'
  'platform/m.cpp|#include "m.h"|0'
  # Ending the program: data/ and platform/ (platform/base too) leave it
  # to the programs; the fatal-signal end and exit_program live in
  # platform/sys.cpp.
  'data/a.cpp|  exit(2);|1'
  'data/a.cpp|  std::exit(1);|1'
  'platform/a.cpp|    ::_exit(1);|1'
  'platform/a.h|inline void f() { _Exit(3); }|1'
  'data/a.cpp|if (broken) abort();|1'
  'platform/base/a.cpp|std::quick_exit(0);|1'
  'data/a.cpp|  pf::exit_program(1);|1'
  'platform/a.cpp|  exit_program (2);|1'
  'platform/sys.cpp|  exit_program(2);|1'
  'platform/sys.cpp|  std::exit(status);|0'
  'platform/sys.cpp|void exit_program(int status) {|0'
  'platform/a.h|[[noreturn]] void exit_program(int status);|0'
  'data/a.cpp|  std::atexit(out_finish);|0'
  'data/a.cpp|  if (should_abort(x)) return;|0'
  'data/a.cpp|// exit(1) is for the programs|0'
  'data/a.cpp|/* abort(); */ int x = 0;|0'
  'data/a.cpp|const char* text = "exit(1)";|0'
  'console/a.cpp|  std::exit(1);|0'
  'nightly/a.cpp|  pf::exit_program(1);|0'
  'setup/a.cpp|  exit(130);|0'
  # Writing the screen: only platform's output routines do, with the text
  # their callers give.
  'data/a.cpp|  printf("%d\n", n);|1'
  'data/a.cpp|  std::puts(text);|1'
  'platform/a.cpp|  std::fputs(text.c_str(), stderr);|1'
  'platform/a.cpp|  fprintf(stdout, "x");|1'
  'data/a.cpp|  std::fwrite(p, 1, n, stdout);|1'
  'data/a.cpp|  std::cout << n;|1'
  'platform/a.cpp|  std::cerr << "x";|1'
  'platform/a.cpp|  (void)!::write(2, buf, n);|1'
  'data/a.cpp|  pf::sys.write(1, buf, n);|1'
  'platform/a.cpp|  ::write(STDERR_FILENO, buf, n);|1'
  'platform/output.cpp|  ::write(1, buf, n);|0'
  'platform/sigout.cpp|  const ssize_t r = ::write(1, buf, n);|0'
  'platform/screen.cpp|  std::fputs(text, stderr);|0'
  'platform/tty.cpp|  ::write(2, buf, n);|0'
  'platform/a.cpp|  ::write(fd, buf, n);|0'
  'platform/a.cpp|  ::fprintf(out, "fired %d\n", 1);|0'
  'data/a.cpp|  std::snprintf(buf, sizeof buf, "%d", n);|0'
  'data/a.cpp|  const std::string s = str_printf("%d", n);|0'
  'data/a.cpp|  pf::err_write("text");|0'
  'data/a.cpp|const char* usage = "printf(stdout)";|0'
  'console/a.cpp|  std::fputs(text, stderr);|0'
  'nightly/a.cpp|  std::fprintf(stderr, "KIDSWEEP: x\n");|0'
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
