#!/usr/bin/env bash
# Lists the mutable objects that outlive a call (namespace-scope and
# function-static variables) in the program layers' libraries: every
# object symbol in a writable data section (.bss, .data, thread-local),
# less what the compiler makes itself (guard variables, type information,
# exception personality).
build=${1:-build}
for lib in base platform console data nightly setup; do
  f="$build/liborph_$lib.a"
  [ -f "$f" ] || continue
  objdump -t "$f" | grep -E ' O +\.(bss|data|tbss|tdata)' | grep -vE '\.data\.rel\.ro|DW\.ref' |
    awk '{print $NF}' | c++filt | grep -vE '^(guard variable|typeinfo|vtable)' |
    sed "s|^|$lib: |"
done | sort -u
