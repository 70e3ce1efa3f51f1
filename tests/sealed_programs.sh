#!/usr/bin/env bash
# The sealed programs refuse to run from an altered or cut-short file, and an
# installed copy still passes its own check.
#   sealed_programs.sh BUILD_DIR
set -u
build=$1
work=$(mktemp -d /tmp/orphseal.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail=0
check() {  # name expected-status command...
  local name=$1 want=$2; shift 2
  local got
  "$@" >"$work/out" 2>"$work/err" </dev/null; got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: exit $got, wanted $want"; cat "$work/out" "$work/err"; fail=1
  else
    echo "ok   $name"
  fi
}

for prog in kidsweep kidsetup; do
  upper=$(echo "$prog" | tr a-z A-Z)
  size=$(stat -c %s "$build/$prog")

  # One byte altered: in the .comment section (never loaded, so the program
  # gets as far as its check) and in the last byte before the seal.
  comment_hex=$(readelf -SW "$build/$prog" |
    sed -n 's/.*\] \.comment  *PROGBITS  *[0-9a-f]*  *\([0-9a-f]*\) .*/\1/p')
  comment_off=$((16#${comment_hex:-0} + 2))
  for off in "$comment_off" $((size - 25)); do
    dir="$work/$prog-flip-$off"
    mkdir -p "$dir"
    cp "$build/$prog" "$dir/$prog"
    byte=$(od -An -tu1 -j"$off" -N1 "$dir/$prog" | tr -d ' ')
    printf "$(printf '\\%03o' $(( (byte + 1) % 256 )))" |
      dd of="$dir/$prog" bs=1 seek="$off" conv=notrunc status=none
    cmp -s "$build/$prog" "$dir/$prog" && { echo "FAIL $prog: byte at $off not altered"; fail=1; }
    (cd "$dir" && check "$prog altered byte at $off" 1 "./$prog")
    lines=$(wc -l <"$work/err")
    grep -q "$upper" "$work/err" && [ "$lines" = 1 ] ||
      { echo "FAIL $prog: message not one line naming the program"; cat "$work/err"; fail=1; }
    [ "$(ls "$dir")" = "$prog" ] || { echo "FAIL $prog: files touched"; ls "$dir"; fail=1; }
  done

  # The file cut short.
  mkdir -p "$work/$prog-cut"
  head -c $((size - 100)) "$build/$prog" >"$work/$prog-cut/$prog"
  chmod +x "$work/$prog-cut/$prog"
  (cd "$work/$prog-cut" && check "$prog truncated" 1 "./$prog")
  [ "$(ls "$work/$prog-cut")" = "$prog" ] || { echo "FAIL $prog: files touched"; fail=1; }
done

# The installed copies pass the check.
cmake --install "$build" --prefix "$work/prefix" >/dev/null || { echo "FAIL install"; exit 1; }
mkdir -p "$work/run"
(cd "$work/run" && check "installed kidsweep usage" 0 "$work/prefix/bin/kidsweep" a b)
grep -q "KIDSWEEP.EXE \*" "$work/out" || { echo "FAIL installed kidsweep: no usage text"; fail=1; }
cmp -s "$build/kidsweep" "$work/prefix/bin/kidsweep" || { echo "FAIL installed kidsweep differs"; fail=1; }
cmp -s "$build/kidsetup" "$work/prefix/bin/kidsetup" || { echo "FAIL installed kidsetup differs"; fail=1; }
exit $fail
