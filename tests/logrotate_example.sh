#!/usr/bin/env bash
# The shipped logrotate example, its paths and its su line set to a world
# of the BBS's account (nobody:nogroup) whose orphanage's folder the group
# may write, rotates both logs there: each moved away whole with its bytes,
# an older rotated log compressed, and every rotated file still nobody's.
# logrotate, running as root, skips such a folder ("insecure permissions")
# unless su tells it whom to rotate as.
#   logrotate_example.sh BUILD_DIR
# Exit 77 (skipped) when not root or when logrotate or setpriv is missing.
set -u
build=$(cd "$1" && pwd)
example=$(cd "$(dirname "$0")/.." && pwd)/contrib/logrotate.d/velmars-orphanage
[ "$(id -u)" = 0 ] || { echo "SKIP: rotating as another account needs root"; exit 77; }
for tool in logrotate setpriv gzip; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool not found"; exit 77; }
done
work=$(mktemp -d /tmp/orphlogrotate.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the account must reach its world, as logrotate's su does
fail=0
bad() { echo "FAIL $*"; fail=1; }

# The world and a night on it, run as the account, that leaves both logs:
# MAIL0.DAT, root's and not the account's to write, costs the night an
# error entry.
world=$work/world logs=$work/world/orphan
"$build/mkworld" "$world" >/dev/null || { echo "FAIL mkworld"; exit 1; }
chown -R nobody:nogroup "$world"
chmod 775 "$logs"
: >"$world/lord/MAIL0.DAT"
(cd "$world" && setpriv --reuid=nobody --regid=nogroup --clear-groups "$build/kidsweep") \
  >"$work/night.out" 2>"$work/night.err"
status=$?
[ "$status" = 2 ] || { bad "the night ended with $status, wanted 2"; cat "$work/night.out" "$work/night.err"; }
for log in ORPHAN.LOG ORPHAN.ERR; do
  [ -s "$logs/$log" ] || { echo "FAIL the night left no $log"; exit 1; }
  cp "$logs/$log" "$work/$log.before"
done
# A log rotated a month before, for the delayed compression.
printf '01/01/27 : an older night\r\n' >"$logs/ORPHAN.LOG-20270101"
cp "$logs/ORPHAN.LOG-20270101" "$work/older.before"
chown nobody:nogroup "$logs/ORPHAN.LOG-20270101"

# The example pointed at this world and its account.
sed -e "s|/srv/bbs/lord/orphan/|$logs/|g" -e 's/^\([[:space:]]*su\) bbs bbs$/\1 nobody nogroup/' \
  "$example" >"$work/logrotate.conf"
chmod 644 "$work/logrotate.conf"
grep -Eq '^[[:space:]]*su nobody nogroup$' "$work/logrotate.conf" ||
  bad "the example has no 'su bbs bbs' line to set"
logrotate -f -s "$work/logrotate.state" "$work/logrotate.conf" >"$work/lr.log" 2>&1 ||
  { bad "logrotate:"; cat "$work/lr.log"; }

# Each log moved away whole, still the account's; the older log compressed
# with its bytes, by the account.
owner_of() { stat -c '%U:%G' "$1"; }
for log in ORPHAN.LOG ORPHAN.ERR; do
  [ -e "$logs/$log" ] && bad "$log is still in place: not rotated"
  rotated=$(find "$logs" -maxdepth 1 -name "$log-*" ! -name "$log-20270101*" | head -1)
  if [ -z "$rotated" ]; then
    bad "no rotated $log"
  else
    cmp -s "$rotated" "$work/$log.before" || bad "$(basename "$rotated") is not the old $log whole"
    [ "$(owner_of "$rotated")" = nobody:nogroup ] || bad "$(basename "$rotated") belongs to $(owner_of "$rotated")"
  fi
done
older=$logs/ORPHAN.LOG-20270101.gz
if [ -e "$older" ]; then
  gzip -dc "$older" | cmp -s - "$work/older.before" || bad "the compressed older log lost its bytes"
  [ "$(owner_of "$older")" = nobody:nogroup ] || bad "the compressed older log belongs to $(owner_of "$older")"
else
  bad "the older rotated log was not compressed"
fi
[ "$fail" = 0 ] && echo "ok   the example rotates both logs of a group-writable folder as its owner"
exit $fail
