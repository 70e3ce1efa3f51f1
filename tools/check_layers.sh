#!/usr/bin/env bash
# check_layers.sh [ROOT]: fails when a source file includes a header of a
# layer above its own, when two modules include each other, or when a
# source of data/ or platform/ ends the program or writes to the screen
# itself.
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
# A module is the files of one folder that share a name but for the
# extension (X.h and X.cpp). No two modules include each other, in a layer
# or across: when a file of A includes B's header and a file of B includes
# A's, one of them must give way (the routine that makes the back edge
# moves to where it belongs, or what both need moves to a module below
# both), so that the modules' includes point one way.
#
# data/ and platform/ return what happened; the programs (nightly/, setup/,
# and console/ for both) decide what to say and whether to end. So no
# source there calls exit, _exit, _Exit, abort or quick_exit (std:: or ::
# before them or not), nor pf::exit_program (its declaration and its
# definition aside), nor writes to standard output or standard error
# (printf, vprintf, puts, putchar, perror, dprintf or write on descriptor
# 1 or 2, fputs, fputc, putc, fprintf, vfprintf or fwrite naming stdout or
# stderr, std::cout, std::cerr, std::clog). The exceptions are named below:
# platform's output routines, which write the text their callers give,
# and its process module, where the fatal-signal end and exit_program
# live. Comments and string literals are not looked at.
#
# Each offending line is printed as FILE:LINE: followed by what it breaks
# (for two modules that include each other, the first include of each
# way); the exit status is 1 when there is one, 0 when the layering holds.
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
# The first include of each module by another, modules named by their path
# without the extension: "platform/file>platform/path" -> FILE:LINE.
declare -A module_edge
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
    # A module's own header is no include of another module.
    if [ -n "$to" ] && [ "${target%.*}" != "${f%.*}" ] &&
       [ -z "${module_edge["${f%.*}>${target%.*}"]:-}" ]; then
      module_edge["${f%.*}>${target%.*}"]="$f:$line"
    fi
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

# ---- modules that include each other --------------------------------------

mutual=0
pairs=
while IFS='>' read -r a b; do
  # Each pair once, from the side that sorts first; both ways are named.
  [[ $a < $b ]] || continue
  back=${module_edge["$b>$a"]:-}
  [ -n "$back" ] || continue
  echo "${module_edge["$a>$b"]}: $a includes $b, which includes it back ($back)"
  echo "$back: $b includes $a, which includes it back (${module_edge["$a>$b"]})"
  pairs+="${pairs:+, }$a <-> $b"
  mutual=1
done < <(printf '%s\n' "${!module_edge[@]}" | sort)

# ---- exits and screen writes in data/ and platform/ ----------------------

# Where platform writes the screen: the output queue, the gathered output
# a signal handler still writes, the direct screen and the terminal.
screen_writers=" platform/output.cpp platform/sigout.cpp platform/screen.cpp platform/tty.cpp "
# Where the program ends: the fatal-signal handler and exit_program.
program_enders=" platform/sys.cpp "

# Prints each line of a C++ source as LINE:CODE, with comments (both
# kinds, over several lines too) and the contents of string and character
# literals left out, so that only code is matched. A quote right after a
# digit or letter is a digit separator (2'000), not a character literal.
code_only() {
  awk '
    BEGIN { in_block = 0 }
    {
      out = ""; n = length($0); i = 1
      while (i <= n) {
        c = substr($0, i, 1); d = substr($0, i, 2)
        if (in_block) {
          if (d == "*/") { in_block = 0; i += 2 } else i++
          continue
        }
        if (d == "//") break
        if (d == "/*") { in_block = 1; out = out " "; i += 2; continue }
        if (c == "\047" && i > 1 && substr($0, i - 1, 1) ~ /[[:alnum:]]/) { out = out c; i++; continue }
        if (c == "\"" || c == "\047") {
          q = c; out = out q; i++
          while (i <= n) {
            e = substr($0, i, 1)
            if (e == "\\") { i += 2; continue }
            i++
            if (e == q) break
          }
          out = out q
          continue
        }
        out = out c; i++
      }
      print NR ":" out
    }' "$1"
}

# What a line of code does that data/ and platform/ leave to the programs
# (into `what`; empty for nothing). $1: the line, $2: the file.
start='(^|[^[:alnum:]_])'
exit_call="${start}(std::|::)?(exit|_exit|_Exit|abort|quick_exit)[[:space:]]*\\("
exit_program_call="${start}exit_program[[:space:]]*\\("
exit_program_named="${start}void[[:space:]]+(pf::)?exit_program[[:space:]]*\\("
to_fd_1_or_2='[[:space:]]*\([[:space:]]*(1|2|STDOUT_FILENO|STDERR_FILENO)[[:space:]]*,'
screen_call="${start}(std::|::)?(printf|vprintf|puts|putchar|perror)[[:space:]]*\\("
stream_call="${start}(std::|::)?(fputs|fputc|putc|fprintf|vfprintf|fwrite)[[:space:]]*\\((.*[^[:alnum:]_])?(stdout|stderr)([^[:alnum:]_]|$)"
fd_call="${start}(::)?(write|dprintf)${to_fd_1_or_2}"
stream_object="${start}std::(cout|cerr|clog)([^[:alnum:]_]|$)"
what_it_leaves() {
  local code=$1 f=$2
  what=
  if [[ $program_enders != *" $f "* ]] && [[ $code =~ $exit_call ]]; then
    what="ends the program (${BASH_REMATCH[3]})"
  elif [[ $code =~ $exit_program_call ]] && ! [[ $code =~ $exit_program_named ]]; then
    what="ends the program (exit_program)"
  elif [[ $screen_writers != *" $f "* ]] &&
       { [[ $code =~ $screen_call ]] || [[ $code =~ $stream_call ]] || [[ $code =~ $fd_call ]] ||
         [[ $code =~ $stream_object ]]; }; then
    what="writes to the screen"
  fi
}

leaves=0
for f in $files; do
  case $(layer_of "$f") in base | platform | data) ;; *) continue ;; esac
  while IFS=: read -r line code; do
    what_it_leaves "$code" "$f"
    if [ -n "$what" ]; then
      echo "$f:$line: $what; $(shown "$(layer_of "$f")") returns what happened, the programs decide and say"
      leaves=1
    fi
  done < <(code_only "$f" | grep -E 'exit|Exit|abort|printf|puts|putchar|perror|fput|putc|fwrite|write|std::c')
done

if [ "$bad" -ne 0 ]; then
  echo "check_layers: includes climb the layers (platform/base < platform < console < data < nightly, setup)"
fi
if [ "$mutual" -ne 0 ]; then
  echo "check_layers: modules include each other: $pairs"
fi
if [ "$leaves" -ne 0 ]; then
  echo "check_layers: data/ and platform/ end the program or write the screen outside platform's output routines"
fi
if [ "$bad" -ne 0 ] || [ "$mutual" -ne 0 ] || [ "$leaves" -ne 0 ]; then exit 1; fi
echo "check_layers: $(wc -w <<<"$files") files keep to their layers, and no two modules include each other"
exit 0
