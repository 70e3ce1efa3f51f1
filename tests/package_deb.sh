#!/usr/bin/env bash
# The Debian package: built with cpack, checked, listed and unpacked into a
# temporary directory (never installed into the machine); the unpacked
# programs answer and run a night exactly as the built ones do, and the
# manual pages render without a warning.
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
[ "$(field Section)" = games ] || bad "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || bad "no Maintainer"
field Description | head -1 | grep -q "Velmar's Orphanage" || bad "Description: $(field Description)"
field Description | grep -q "MIT" || bad "Description does not name the licence"
# Depends as dpkg-shlibdeps computed it: every library the programs need,
# with a minimum version.
depends=$(field Depends)
for lib in $(readelf -dW "$build/kidsweep" "$build/kidsetup" |
             sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p' | sort -u); do
  case $lib in
    libc.so.6|libm.so.6) pkg=libc6 ;;
    libstdc++.so.6) pkg=libstdc++6 ;;
    libgcc_s.so.1) pkg=libgcc-s1 ;;
    *) pkg=$lib ;;
  esac
  [[ ", $depends" == *", $pkg (>= "* ]] || bad "Depends lacks $pkg (>= ...) for $lib: $depends"
done
dpkg-deb -I "$deb" md5sums >/dev/null 2>&1 || bad "no md5sums in the package"
ok "control: $depends"

# ---- contents ---------------------------------------------------------
dpkg-deb -c "$deb" >"$work/list" || bad "dpkg-deb -c"
doc=./usr/share/doc/velmars-orphanage
for entry in "-rwxr-xr-x ./usr/bin/kidsweep" "-rwxr-xr-x ./usr/bin/kidsetup" \
             "-rw-r--r-- ./usr/share/man/man1/kidsweep.1.gz" \
             "-rw-r--r-- ./usr/share/man/man1/kidsetup.1.gz" \
             "-rw-r--r-- $doc/SYSOP.md" "-rw-r--r-- $doc/copyright" \
             "-rw-r--r-- $doc/README.md" "-rwxr-xr-x $doc/examples/kidsweep-event"; do
  mode=${entry%% *} path=${entry#* }
  awk -v m="$mode" -v p="$path" '$1 == m && $2 == "root/root" && $6 == p { f = 1 } END { exit !f }' \
    "$work/list" || bad "listing lacks $entry"
done
# Only files under /usr, and none of the build's helpers.
awk '$1 !~ /^d/ { print $6 }' "$work/list" | grep -v '^\./usr/' && bad "files outside /usr"
grep -Eq '/(seal|mkworld|test_[a-z]+)$' "$work/list" && bad "build helpers packaged"
ok "listing"

dpkg-deb -x "$deb" "$work/root" || { bad "dpkg-deb -x"; exit 1; }
root=$work/root
cmp -s "$root/$doc/copyright" "$(dirname "$0")/../LICENSE" || bad "copyright is not LICENSE"
for prog in kidsweep kidsetup; do
  readelf -SW "$root/usr/bin/$prog" | grep -q '\.symtab' && bad "$prog not stripped"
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
export ORPH_TODAY=2027-03-07
"$build/mkworld" "$work/world" >/dev/null || { bad "mkworld"; exit 1; }
cp -a "$work/world" "$work/world.fresh"
run "built kidsweep night" 0 "$work/world" "$build/kidsweep"
mv "$work/stdout" "$work/night.built"
mv "$work/world" "$work/world.built"
cp -a "$work/world.fresh" "$work/world"
run "packaged kidsweep night" 0 "$work/world" "$root/usr/bin/kidsweep"
grep -q "Took [0-9]* kids from" "$work/world/orphan/ORPHAN.LOG" || bad "the night took no child"
diff -r "$work/world.built" "$work/world" >/dev/null || bad "the packaged night left other files"
cmp -s "$work/night.built" "$work/stdout" || bad "the packaged night wrote other output"
ok "a night on the sample world"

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
