#!/bin/sh
# The window module carries its own copy of the libraries below the window,
# and the program exports its symbols so that the module's references bind
# to the program's one copy of their state. That holds for state made on
# first use (function-local statics) and for constants, but a writable
# global of namespace scope defined in both would be constructed a second
# time, over the program's, when the module loads. This check fails when
# the program exports a global the module also defines in its .data or .bss.
set -eu
program=$1
module=$2

sections=$(readelf -SW "$module" | sed -n 's/^ *\[ *\([0-9]*\)\] \(\.data\|\.bss\) .*/\1/p' | tr '\n' ' ')
[ -n "$sections" ] || { echo "no .data or .bss section found in $module"; exit 1; }

readelf -W --dyn-syms "$program" | awk '$4 == "OBJECT" && $7 != "UND" {print $8}' | sort -u > "${TMPDIR:-/tmp}/qf-program-objects.$$"
found=$(readelf -W -s "$module" | awk -v secs="$sections" '
    BEGIN { n = split(secs, s, " "); for (i = 1; i <= n; i++) writable[s[i]] = 1 }
    $4 == "OBJECT" && $5 == "GLOBAL" && ($7 in writable) { print $8 }' | sort -u |
    comm -12 - "${TMPDIR:-/tmp}/qf-program-objects.$$")
rm -f "${TMPDIR:-/tmp}/qf-program-objects.$$"
if [ -n "$found" ]; then
    echo "writable globals defined by both the program and the window module:"
    echo "$found" | c++filt
    exit 1
fi
echo "the program and the window module share no writable global"
