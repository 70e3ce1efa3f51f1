#!/usr/bin/env bash
# check_layers.sh [ROOT]: fails when a source file includes a header of a
# layer above its own.
#
# Layers, lowest first:
#   platform/base < platform < console < data < nightly, setup
# A file may include headers of its own layer and of the layers below it.
# nightly and setup stand side by side and never include each other. A
# quoted include that lies in none of the layers (a test helper, a tool)
# is refused as well: nothing in the layers may lean on it. A folder's
# test_hooks.h (what only the tests ask of it) is included by the files of
# that folder alone, the ones that define its routines.
#
# Each offending line is printed as FILE:LINE: followed by what it breaks;
# the exit status is 1 when there is one, 0 when the layering holds.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || { echo "check_layers: cannot enter $root" >&2; exit 2; }

# The layer of a path relative to the root, or nothing.
layer_of() {
  case $1 in
    platform/base/*) echo base ;;
    platform/*) echo platform ;;
    console/*) echo console ;;
    data/*) echo data ;;
    nightly/*) echo nightly ;;
    setup/*) echo setup ;;
  esac
}

# The layer as the messages name it.
shown() { [ "$1" = base ] && echo platform/base || echo "$1"; }

rank_of() {
  case $1 in
    base) echo 0 ;; platform) echo 1 ;; console) echo 2 ;; data) echo 3 ;;
    nightly | setup) echo 4 ;;
  esac
}

# Lexically normalises a relative path (a/b/../c -> a/c).
normalise() {
  local IFS=/ part out=()
  for part in $1; do
    case $part in
      '' | .) ;;
      ..) [ ${#out[@]} -gt 0 ] && unset 'out[${#out[@]}-1]' || out+=(..) ;;
      *) out+=("$part") ;;
    esac
  done
  echo "${out[*]}"
}

bad=0
files=$(find platform console data nightly setup -type f \
          \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) | sort)
if [ -z "$files" ]; then
  echo "check_layers: no sources found under $root" >&2
  exit 2
fi

for f in $files; do
  from=$(layer_of "$f")
  # Lines of the form  #include "name"  (spaces allowed around the #), and
  # #include <name> where the name starts with a layer's folder: the
  # project's headers reached through the include path.
  while IFS=: read -r line text; do
    name=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*)[">].*/\1/' <<<"$text")
    # A quoted name is looked up beside the including file first, then from
    # the root, as the compiler does with the include paths this project
    # uses; a bracketed one from the root only.
    beside=$(normalise "$(dirname "$f")/$name")
    delim=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*(.).*/\1/' <<<"$text")
    if [ "$delim" = '"' ] && [ -e "$beside" ]; then target=$beside; else target=$(normalise "$name"); fi
    to=$(layer_of "$target")
    if [ "${target##*/}" = test_hooks.h ] && [ "$(dirname "$target")" != "$(dirname "$f")" ]; then
      # What only the tests ask of a layer: its own files define it, no
      # other part of the programs may call it.
      echo "$f:$line: includes \"$name\", the tests' hooks of another folder"
      bad=1
    elif [ -z "$to" ]; then
      echo "$f:$line: includes \"$name\", which lies in no layer"
      bad=1
    elif [ "$to" != "$from" ] && { [ "$(rank_of "$to")" -ge "$(rank_of "$from")" ]; }; then
      if [ "$(rank_of "$to")" -eq "$(rank_of "$from")" ]; then
        echo "$f:$line: $from includes \"$name\" of $to; the two programs never include each other"
      else
        echo "$f:$line: $(shown "$from") includes \"$name\" of $(shown "$to"), a layer above it"
      fi
      bad=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*("|<(platform|console|data|nightly|setup)/)' "$f")
done

if [ "$bad" -ne 0 ]; then
  echo "check_layers: includes climb the layers (platform/base < platform < console < data < nightly, setup)"
  exit 1
fi
echo "check_layers: $(wc -w <<<"$files") files keep to their layers"
exit 0
