#!/usr/bin/env bash
# The Debian package: built with cpack, checked by lintian (when it is
# installed), listed and unpacked into a temporary directory (never
# installed into the machine); the unpacked programs answer and run a night
# exactly as the built ones do, the manual pages render without a warning,
# the systemd units pass systemd-analyze verify and the logrotate example
# rotates a log that the next night begins anew with its header (each where
# the tool is installed).
#   package_deb.sh BUILD_DIR VERSION
# Exit 77 (skipped) when the packaging tools are missing.
set -u
build=$(cd "$1" && pwd)
version=$2
for tool in dpkg-deb dpkg-shlibdeps cpack man groff gzip readelf; do
  command -v "$tool" >/dev/null ||
    { echo "SKIP: $tool not found (install dpkg-dev, man-db and groff-base)"; exit 77; }
done
work=$(mktemp -d /tmp/orphdeb.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail=0 part_failed=0
bad() { echo "FAIL $*"; fail=1; part_failed=1; }
ok() { [ "$part_failed" = 0 ] && echo "ok   $*"; part_failed=0; }

# ---- build ------------------------------------------------------------
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; bad "cpack -G DEB"; exit 1; }
arch=$(dpkg --print-architecture)
deb="$work/out/velmars-orphanage_${version}-1_${arch}.deb"
[ -f "$deb" ] || { ls -R "$work/out"; bad "no $deb"; exit 1; }
ok "built $(basename "$deb")"

# ---- control fields ---------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = velmars-orphanage ] || bad "Package: $(field Package)"
[ "$(field Version)" = "$version-1" ] || bad "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || bad "Architecture: $(field Architecture)"
[ "$(field Section)" = misc ] || bad "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || bad "no Maintainer"
field Description | head -1 | grep -q "Velmar's Orphanage" || bad "Description: $(field Description)"
field Description | grep -q "MIT" || bad "Description does not name the licence"
# Depends as dpkg-shlibdeps computed it: every library the programs need,
# with a minimum version.
depends=$(field Depends)
for lib in $(readelf -dW "$build/kidsweep" "$build/kidsetup" |
             sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p' | sort -u); do
  case $lib in
    libc.so.6|libm.so.6|ld-linux*.so.*) pkg=libc6 ;;
    libstdc++.so.6) pkg=libstdc++6 ;;
    libgcc_s.so.1) pkg=libgcc-s1 ;;
    *) pkg=$lib ;;
  esac
  [[ ", $depends" == *", $pkg (>= "* ]] || bad "Depends lacks $pkg (>= ...) for $lib: $depends"
done
dpkg-deb -I "$deb" md5sums >/dev/null 2>&1 || bad "no md5sums in the package"
ok "control: $depends"

# ---- lintian, as Debian's review runs it --------------------------------
if command -v lintian >/dev/null; then
  lintian --pedantic --display-info --tag-display-limit 0 --fail-on error,warning,pedantic \
    "$deb" >"$work/lintian" 2>&1 || { bad "lintian --pedantic:"; cat "$work/lintian"; }
  grep -E '^[EWP]: ' "$work/lintian" && bad "lintian reports errors, warnings or pedantic tags"
  ok "lintian --pedantic"
else
  echo "skip lintian: not installed (tools/test_all.sh installs it)"
fi

# ---- contents ---------------------------------------------------------
dpkg-deb -c "$deb" >"$work/list" || bad "dpkg-deb -c"
doc=./usr/share/doc/velmars-orphanage
for entry in "-rwxr-xr-x ./usr/bin/kidsweep" "-rwxr-xr-x ./usr/bin/kidsetup" \
             "-rw-r--r-- ./usr/share/man/man1/kidsweep.1.gz" \
             "-rw-r--r-- ./usr/share/man/man1/kidsetup.1.gz" \
             "-rw-r--r-- $doc/SYSOP.md" "-rw-r--r-- $doc/copyright" \
             "-rw-r--r-- $doc/README.md" "-rwxr-xr-x $doc/examples/kidsweep-event" \
             "-rw-r--r-- $doc/changelog.Debian.gz" \
             "-rw-r--r-- $doc/examples/cron.d/velmars-orphanage" \
             "-rw-r--r-- $doc/examples/logrotate.d/velmars-orphanage" \
             "-rw-r--r-- ./lib/systemd/system/kidsweep@.service" \
             "-rw-r--r-- ./lib/systemd/system/kidsweep@.timer" \
             "-rw-r--r-- ./usr/share/lintian/overrides/velmars-orphanage"; do
  mode=${entry%% *} path=${entry#* }
  awk -v m="$mode" -v p="$path" '$1 == m && $2 == "root/root" && $6 == p { f = 1 } END { exit !f }' \
    "$work/list" || bad "listing lacks $entry"
done
# Only files under /usr and the systemd units, nothing in /etc (nothing is
# enabled by installing), and none of the build's helpers.
awk '$1 !~ /^d/ { print $6 }' "$work/list" | grep -v -e '^\./usr/' -e '^\./lib/systemd/system/' &&
  bad "files outside /usr"
grep -Eq '/(seal|mkworld|test_[a-z]+)$' "$work/list" && bad "build helpers packaged"
ok "listing"

dpkg-deb -x "$deb" "$work/root" || { bad "dpkg-deb -x"; exit 1; }
root=$work/root
# copyright in Debian's machine-readable form, holding the licence's text.
head -1 "$root/$doc/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  bad "copyright is not machine-readable"
# (the text of the licence's stanza, the one after the second
# "License: Expat", against the LICENSE file from its first paragraph on)
diff <(sed -n '5,$p' "$(dirname "$0")/../LICENSE") \
     <(awk '/^License: Expat$/ { n++; next } n == 2' "$root/$doc/copyright" |
       sed 's/^ //; s/^\.$//') >/dev/null ||
  bad "copyright does not hold the MIT licence's text"
gzip -dc "$root/$doc/changelog.Debian.gz" | head -1 | grep -q "^velmars-orphanage ($version-1) " ||
  bad "changelog.Debian does not begin with $version-1"
for prog in kidsweep kidsetup; do
  readelf -SW "$root/usr/bin/$prog" | grep -q '\.symtab' && bad "$prog not stripped"
  # The tests' switches exist only in the test build (test-programs/).
  hooks=$(strings -a "$root/usr/bin/$prog" | grep -E 'ORPH_(FAULT|TODAY)') &&
    bad "$prog holds the tests' switches: $(echo $hooks)"
done
ok "unpacked"

# ---- the unpacked programs --------------------------------------------
mkdir "$work/empty"
run() {  # name want dir command...
  local name=$1 want=$2 dir=$3 got; shift 3
  (cd "$dir" && "$@") >"$work/stdout" 2>"$work/stderr" </dev/null; got=$?
  [ "$got" = "$want" ] || { bad "$name: exit $got, wanted $want"; cat "$work/stdout" "$work/stderr"; }
}
for prog in kidsweep kidsetup; do
  run "$prog --help" 0 "$work/empty" "$root/usr/bin/$prog" --help
  grep -q "^Usage: $prog" "$work/stdout" || bad "$prog --help: no usage text"
  run "$prog --version" 0 "$work/empty" "$root/usr/bin/$prog" --version
  grep -q "^$prog $version " "$work/stdout" && grep -q "self-check passed" "$work/stdout" ||
    bad "$prog --version: $(cat "$work/stdout")"
done
run "kidsweep a b" 1 "$work/empty" "$root/usr/bin/kidsweep" a b
grep -q 'KIDSWEEP.EXE \*' "$work/stdout" || bad "kidsweep a b: no usage text"
[ -z "$(ls -A "$work/empty")" ] || bad "help or version made files: $(ls -A "$work/empty")"
ok "usage texts"

# A night on the sample world, once with the built and once with the
# packaged kidsweep: same exit, same output, same bytes in every file.
# The programs take the system's date (the log's dates, the day stored):
# when the date changed while the two ran, they run again from the start.
"$build/mkworld" "$work/world" >/dev/null || { bad "mkworld"; exit 1; }
cp -a "$work/world" "$work/world.fresh"
for attempt in 1 2; do
  rm -rf "$work/world.built"
  day_before=$(date +%F)
  run "built kidsweep night" 0 "$work/world" "$build/kidsweep"
  mv "$work/stdout" "$work/night.built"
  mv "$work/world" "$work/world.built"
  cp -a "$work/world.fresh" "$work/world"
  run "packaged kidsweep night" 0 "$work/world" "$root/usr/bin/kidsweep"
  [ "$(date +%F)" = "$day_before" ] && break
  rm -rf "$work/world"; cp -a "$work/world.fresh" "$work/world"
done
grep -q "Took [0-9]* kids from" "$work/world/orphan/ORPHAN.LOG" || bad "the night took no child"
diff -r "$work/world.built" "$work/world" >/dev/null || bad "the packaged night left other files"
cmp -s "$work/night.built" "$work/stdout" || bad "the packaged night wrote other output"
ok "a night on the sample world"

# ---- the systemd units ----------------------------------------------------
# An instance for a LORD directory; the service names the unpacked program,
# since nothing is installed into the machine.
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/units"
  inst=$(systemd-escape --path "$work/world")
  sed "s|/usr/bin/kidsweep|$root/usr/bin/kidsweep|" "$root/lib/systemd/system/kidsweep@.service" \
    >"$work/units/kidsweep@$inst.service"
  cp "$root/lib/systemd/system/kidsweep@.timer" "$work/units/kidsweep@$inst.timer"
  (cd "$work/units" && systemd-analyze verify --man=no "kidsweep@$inst.service" "kidsweep@$inst.timer") \
    >"$work/verify" 2>&1 || { bad "systemd-analyze verify:"; cat "$work/verify"; }
  grep -q "^WorkingDirectory=%f$" "$root/lib/systemd/system/kidsweep@.service" ||
    bad "the service does not start in its instance's directory"
  grep -q '^\[Install\]' "$root/lib/systemd/system/kidsweep@.service" &&
    bad "the service is enabled on its own, not through its timer"
  ok "systemd units"
else
  echo "skip systemd units: systemd-analyze not installed"
fi

# ---- log rotation -----------------------------------------------------------
# The example's paths pointed at the world's logs and its su line at their
# folder's owner: parsed (-d), then a rotation; the next night's log begins
# with its header, and the rotated log keeps its bytes.
if command -v logrotate >/dev/null && [ "$(id -u)" = 0 ]; then
  logs=$work/world/orphan
  sed -e "s|/srv/bbs/lord/orphan/|$logs/|g" -e "s/^\([[:space:]]*su\) bbs bbs\$/\1 $(stat -c '%U %G' "$logs")/" \
    "$root/$doc/examples/logrotate.d/velmars-orphanage" >"$work/logrotate.conf"
  chmod 644 "$work/logrotate.conf"
  logrotate -d -s "$work/logrotate.state" "$work/logrotate.conf" >"$work/lr.debug" 2>&1 ||
    { bad "logrotate -d:"; cat "$work/lr.debug"; }
  grep -q "rotating pattern: $logs/ORPHAN.LOG" "$work/lr.debug" || { bad "logrotate -d:"; cat "$work/lr.debug"; }
  cp "$logs/ORPHAN.LOG" "$work/log.before"
  logrotate -f -s "$work/logrotate.state" "$work/logrotate.conf" >"$work/lr.log" 2>&1 ||
    { bad "logrotate:"; cat "$work/lr.log"; }
  [ -e "$logs/ORPHAN.LOG" ] && bad "a rotation left a log in place (create or copytruncate)"
  rotated=$(ls "$logs"/ORPHAN.LOG-* 2>/dev/null | head -1)
  [ -n "$rotated" ] && cmp -s "$rotated" "$work/log.before" || bad "the rotated log is not the old one whole"
  # The next night: the day stored in ORPHAN.CFG (the int16 `day` at
  # offset 0, little-endian, and `firstrun` at 2; data/config.h) is set
  # back to 0, no day of a month, as a new world holds it.
  printf '\0\0\0\0' | dd of="$work/world/ORPHAN.CFG" bs=1 seek=0 count=4 conv=notrunc status=none ||
    bad "cannot rewind the day in ORPHAN.CFG"
  run "the next night" 0 "$work/world" "$root/usr/bin/kidsweep"
  head -2 "$logs/ORPHAN.LOG" >"$work/log.head"
  head -2 "$work/log.before" | cmp -s - "$work/log.head" || bad "the new log lacks its header"
  [ "$(wc -l <"$logs/ORPHAN.LOG")" -gt 2 ] || bad "the new log holds no entry"
  ok "log rotation"
else
  echo "skip log rotation: logrotate not installed, or not root"
fi

# ---- manual pages -----------------------------------------------------
for page in kidsweep kidsetup; do
  gz=$root/usr/share/man/man1/$page.1.gz
  MANWIDTH=80 MANPAGER=cat man -l "$gz" >"$work/man.txt" 2>"$work/man.err" || bad "man -l $page"
  [ -s "$work/man.err" ] && { bad "man -l $page warns:"; cat "$work/man.err"; }
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
    grep -q "^$section\$" "$work/man.txt" || bad "$page(1) has no $section"
  done
  gzip -dc "$gz" | groff -ww -z -man 2>"$work/groff.err" || bad "groff $page"
  [ -s "$work/groff.err" ] && { bad "groff -ww warns on $page:"; cat "$work/groff.err"; }
done
ok "manual pages"
exit $fail
