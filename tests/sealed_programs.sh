#!/usr/bin/env bash
# The sealed programs refuse to run when what they load was altered or cut
# short, run as before when only what is never loaded changed (stripped,
# debug split off, a comment patched), say so plainly when they cannot
# read their own file, and an installed copy still passes its own check.
# The programs as installed hold and read none of the tests' switches
# (ORPH_FAULT, ORPH_FAULT_COUNTS, ORPH_FAULT_TRACE, ORPH_TODAY), which the
# test build (BUILD_DIR/test-programs/) obeys.
#   sealed_programs.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/orphseal.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the unreadable-copy case runs as another user
fail=0
# In a sanitizer build a byte flipped in .data can land in AddressSanitizer's
# own table of globals, which it checks before the program's self-check
# runs; that table is not read when global checks are off.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}report_globals=0"
# Lines of the last run's standard error, leaving out those of a sanitizer
# run-time (they start with "=="), which a sanitizer build adds.
own_lines() { grep -vc '^==' "$work/err" || true; }

# (Called in subshells that enter a directory, it marks a failure in a
# file as well, which the end of the script reads.)
check() {  # name expected-status command...
  local name=$1 want=$2; shift 2
  local got
  "$@" >"$work/out" 2>"$work/err" </dev/null; got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: exit $got, wanted $want"; cat "$work/out" "$work/err"; fail=1
    touch "$work/failed"
  else
    echo "ok   $name"
  fi
}
# File offset and size (decimal) of a section: section_at FILE NAME
section_at() {
  local off size
  read -r off size < <(readelf -SW "$1" | sed 's/^ *\[ *[0-9]*\] *//' |
    awk -v s="$2" '$1 == s { print $4, $5 }')
  [ -n "${size:-}" ] && echo $((16#$off)) $((16#$size))
}
flip_byte() {  # file offset
  local byte
  byte=$(od -An -tu1 -j"$2" -N1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $(( (byte + 1) % 256 )))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# File offset (decimal) of the middle of a function of the program's code:
# code_byte_of FILE FUNCTION. The byte changed in the code checks lies in
# a function that runs only after the self-check (the night's examination,
# the setup menu), so that the changed instruction never runs in the check
# itself, wherever the linker put the code that does run.
code_byte_of() {
  local addr size sec_addr sec_off
  read -r addr size < <(nm -C -S "$1" | awk -v f="$2" '
    { name = $0; sub(/^[^ ]+ +[^ ]+ +[^ ]+ +/, "", name) }  # the name, blanks and all
    $3 == "T" && name == f { print $1, $2 }')
  read -r sec_addr sec_off < <(readelf -SW "$1" | sed 's/^ *\[ *[0-9]*\] *//' |
    awk '$1 == ".text" { print $3, $4 }')
  [ -n "${size:-}" ] && [ -n "${sec_off:-}" ] &&
    echo $((16#$addr + 16#$size / 2 - 16#$sec_addr + 16#$sec_off))
}
declare -A late_function=([kidsweep]="orph::process_players(orph::night_run&)" [kidsetup]="orph::draw_menu(orph::configrec const&)")
# A copy of a program in a directory of its own, which $dir then names:
# copy_of PROG NAME [CMD...] (CMD, if given, is run on the copy, e.g. strip).
copy_of() {
  local prog=$1; dir="$work/$1-$2"; shift 2
  mkdir -p "$dir"
  cp "$build/$prog" "$dir/$prog"
  if (($#)); then "$@" "$dir/$prog" || { echo "FAIL $prog: $* failed"; fail=1; }; fi
}
# The refusal: exit 1, one line on stderr naming the program and the
# reason, no file made in the directory.
expect_refusal() {  # dir prog what reason
  local dir=$1 prog=$2 what=$3 reason=$4 upper
  upper=$(echo "$prog" | tr a-z A-Z)
  local args
  for args in "" --version; do  # --version checks too, and then answers nothing
    (cd "$dir" && check "$prog $what refused${args:+ ($args)}" 1 "./$prog" $args)
    [ "$(own_lines)" = 1 ] && grep -q "^$upper: .*$reason" "$work/err" &&
      [ ! -s "$work/out" ] ||
      { echo "FAIL $prog $what: not exactly one line naming $upper and '$reason'";
        cat "$work/out" "$work/err"; fail=1; }
  done
  [ -z "$(cd "$dir" && ls | grep -v "^$prog\$")" ] ||
    { echo "FAIL $prog $what: files made"; ls "$dir"; fail=1; }
}
expect_runs() {  # dir prog what
  (cd "$1" && check "$2 $3 runs" 0 "./$2" --version)
  grep -q "self-check passed" "$work/out" || { echo "FAIL $2 $3: no check line"; fail=1; }
  (cd "$1" && check "$2 $3 help" 0 "./$2" --help)
  grep -q "^Usage: $2" "$work/out" || { echo "FAIL $2 $3: no usage line"; fail=1; }
  if [ "$2" = kidsweep ]; then
    (cd "$1" && check "$2 $3 too many parameters" 1 "./$2" one two)
    grep -q "KIDSWEEP.EXE \*" "$work/out" || { echo "FAIL $2 $3: no usage text"; fail=1; }
  fi
  [ -z "$(cd "$1" && ls | grep -v "^$2\$")" ] || { echo "FAIL $2 $3: files made"; fail=1; }
}

for prog in kidsweep kidsetup; do
  # What runs: a byte of code, of a constant string, of initial data.
  for sec in .text .rodata .data; do
    read -r off size < <(section_at "$build/$prog" "$sec")
    [ -n "${size:-}" ] && [ "$size" -gt 0 ] || { echo "FAIL $prog: no $sec"; fail=1; continue; }
    copy_of "$prog" "flip$sec"
    at=$((off + size / 2))
    if [ "$sec" = .text ]; then
      at=$(code_byte_of "$build/$prog" "${late_function[$prog]}") ||
        { echo "FAIL $prog: no function ${late_function[$prog]}"; fail=1; continue; }
    fi
    flip_byte "$dir/$prog" "$at"
    expect_refusal "$dir" "$prog" "byte changed in $sec" "damaged or altered"
  done
  # What is never loaded: a byte of the compiler's comment.
  read -r off size < <(section_at "$build/$prog" .comment)
  if [ -n "${size:-}" ]; then
    copy_of "$prog" flipcomment
    flip_byte "$dir/$prog" $((off + 2))
    cmp -s "$build/$prog" "$dir/$prog" && { echo "FAIL $prog: .comment not altered"; fail=1; }
    expect_runs "$dir" "$prog" "with a changed .comment"
  else
    echo "FAIL $prog: no .comment section to alter"; fail=1
  fi

  # Cut short: the last loaded segment loses its last 8 bytes (within its
  # last page, so that the kernel still maps and starts it).
  copy_of "$prog" cut
  end=0
  while read -r off size; do
    ((off + size > end)) && end=$((off + size))  # hexadecimal, 0x...
  done < <(readelf -lW "$dir/$prog" | awk '$1 == "LOAD" { print $2, $5 }')
  head -c $((end - 8)) "$dir/$prog" >"$dir/short"
  mv "$dir/short" "$dir/$prog"; chmod +x "$dir/$prog"
  expect_refusal "$dir" "$prog" "cut short" "damaged or altered"

  # Stripped in the usual ways: still valid.
  copy_of "$prog" strip strip
  readelf -SW "$dir/$prog" | grep -q '\.symtab' && { echo "FAIL $prog: strip kept .symtab"; fail=1; }
  expect_runs "$dir" "$prog" "stripped"
  copy_of "$prog" pkgstrip strip --remove-section=.comment --remove-section=.note \
    --strip-unneeded
  expect_runs "$dir" "$prog" "stripped as Debian packaging does"
  copy_of "$prog" debugsplit
  objcopy --only-keep-debug "$dir/$prog" "$dir/$prog.debug" &&
    objcopy --strip-debug --add-gnu-debuglink="$dir/$prog.debug" "$dir/$prog" &&
    rm "$dir/$prog.debug" || { echo "FAIL $prog: objcopy"; fail=1; }
  expect_runs "$dir" "$prog" "with its debug part split off"
  # ...and a stripped copy with a patched instruction is still refused.
  # (The same function's byte: strip leaves the loaded sections in place.)
  copy_of "$prog" stripflip strip
  at=$(code_byte_of "$build/$prog" "${late_function[$prog]}")
  flip_byte "$dir/$prog" "$((at + 1))"
  expect_refusal "$dir" "$prog" "stripped, then code changed" "damaged or altered"

  # A program file it may run but not read (mode 0711, another user).
  if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
    copy_of "$prog" unreadable
    chmod 0711 "$dir/$prog"; chmod 0777 "$dir"
    (cd "$dir" && check "$prog unreadable refused" 1 \
      setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups "./$prog")
    [ "$(own_lines)" = 1 ] &&
      grep -q "cannot read its own program file to check it (.*Permission denied)" "$work/err" ||
      { echo "FAIL $prog unreadable: wrong message"; cat "$work/err"; fail=1; }
    [ -z "$(ls "$dir" | grep -v "^$prog\$")" ] || { echo "FAIL $prog: files made"; fail=1; }
  else
    echo "skip $prog unreadable copy: needs root, setpriv and the user nobody"
  fi

  # No /proc: an empty file system mounted over it in a mount namespace.
  if unshare -m sh -c 'mount -t tmpfs none /proc' 2>/dev/null; then
    copy_of "$prog" noproc
    (cd "$dir" && check "$prog without /proc refused" 1 \
      unshare -m sh -c "mount -t tmpfs none /proc && exec ./$prog --version")
    [ "$(own_lines)" = 1 ] &&
      grep -q "cannot read its own program file to check it (/proc/self/exe: No such file" \
        "$work/err" || { echo "FAIL $prog without /proc: wrong message"; cat "$work/err"; fail=1; }
  else
    echo "skip $prog without /proc: cannot make a mount namespace here"
  fi
done

# The installed copies, as built and stripped by the install, pass the check.
for mode in plain strip; do
  extra=(); [ $mode = strip ] && extra=(--strip)
  cmake --install "$build" --prefix "$work/prefix-$mode" "${extra[@]}" >/dev/null ||
    { echo "FAIL install ($mode)"; exit 1; }
  mkdir -p "$work/run-$mode"
  (cd "$work/run-$mode" && check "installed ($mode) kidsweep usage" 1 \
    "$work/prefix-$mode/bin/kidsweep" a b)
  grep -q "KIDSWEEP.EXE \*" "$work/out" || { echo "FAIL installed kidsweep: no usage text"; fail=1; }
  (cd "$work/run-$mode" && check "installed ($mode) kidsetup version" 0 \
    "$work/prefix-$mode/bin/kidsetup" --version)
  [ -z "$(ls "$work/run-$mode")" ] || { echo "FAIL installed ($mode): files made"; fail=1; }
done
cmp -s "$build/kidsweep" "$work/prefix-plain/bin/kidsweep" || { echo "FAIL installed kidsweep differs"; fail=1; }
cmp -s "$build/kidsetup" "$work/prefix-plain/bin/kidsetup" || { echo "FAIL installed kidsetup differs"; fail=1; }

# ---- the tests' switches: in the test build only -------------------------
switches='ORPH_(FAULT|FAULT_COUNTS|FAULT_TRACE|TODAY)'
for prog in kidsweep kidsetup; do
  found=$(strings -a "$build/$prog" | grep -E "$switches")
  [ -z "$found" ] && echo "ok   $prog holds none of the tests' switches" ||
    { echo "FAIL $prog holds the tests' switches:" $found; fail=1; }
  # The test build names all four (so that the search above finds them
  # where they are), and a run of either build with them set: only the
  # test build writes the counts and the trace.
  [ "$(strings -a "$build/test-programs/$prog" | grep -Ec "^$switches\$")" = 4 ] ||
    { echo "FAIL test-programs/$prog does not hold the four switches"; fail=1; }
  for kind in test release; do
    bin=$build/$prog; [ $kind = test ] && bin=$build/test-programs/$prog
    rm -f "$work/counts" "$work/trace"; mkdir -p "$work/version-$kind"
    (cd "$work/version-$kind" && check "$kind $prog --version with the switches" 0 \
      env ORPH_FAULT=change:0:0 ORPH_FAULT_COUNTS="$work/counts" ORPH_FAULT_TRACE="$work/trace" "$bin" --version)
    if [ $kind = test ]; then
      [ -s "$work/counts" ] && [ -e "$work/trace" ] || { echo "FAIL test $prog: no counts or trace"; fail=1; }
    else
      [ -e "$work/counts" ] || [ -e "$work/trace" ] && { echo "FAIL $prog obeyed the switches"; fail=1; }
    fi
  done
done

# A night with every switch set: the test build is killed at its first
# write; the installed kidsweep runs the whole night, on the system's date,
# and leaves every file as a clean night of that date leaves it (the test
# build's, with the date fixed to it).
world=$work/world
"$build/mkworld" "$world" >/dev/null || { echo "FAIL mkworld"; exit 1; }
cp -a "$world" "$work/world.fresh"
fresh_world() { rm -rf "$world"; cp -a "$work/world.fresh" "$world"; }
switched=(ORPH_FAULT=write:1:0 ORPH_FAULT_COUNTS="$work/counts" ORPH_FAULT_TRACE="$work/trace"
          ORPH_TODAY=1999-12-31)
rm -f "$work/counts" "$work/trace"
(cd "$world" && check "test kidsweep killed at its first write" 137 \
  env "${switched[@]}" "$build/test-programs/kidsweep")
[ -s "$work/trace" ] && [ ! -e "$work/counts" ] ||
  { echo "FAIL test kidsweep: a trace and no counts wanted after the kill"; fail=1; }
for attempt in 1 2; do  # again when the date changed during the night
  fresh_world; rm -f "$work/counts" "$work/trace"
  today=$(date +%F)
  (cd "$world" && check "kidsweep night with the switches set" 0 env "${switched[@]}" "$build/kidsweep")
  [ "$(date +%F)" = "$today" ] && break
done
cp "$work/out" "$work/night.switched"
[ -e "$work/counts" ] || [ -e "$work/trace" ] && { echo "FAIL kidsweep wrote counts or a trace"; fail=1; }
grep -q "Took [0-9]* kids from" "$world/orphan/ORPHAN.LOG" || { echo "FAIL the night took no child"; fail=1; }
rm -rf "$work/world.switched"; mv "$world" "$work/world.switched"
fresh_world
(cd "$world" && check "test kidsweep clean night of $today" 0 env ORPH_TODAY="$today" "$build/test-programs/kidsweep")
diff -r "$work/world.switched" "$world" >/dev/null &&
  cmp -s "$work/night.switched" "$work/out" && echo "ok   the switches changed nothing in the night" ||
  { echo "FAIL the night with the switches set differs from a clean night:";
    diff -r "$work/world.switched" "$world"; diff "$work/night.switched" "$work/out"; fail=1; }
[ -e "$work/failed" ] && fail=1
exit $fail
