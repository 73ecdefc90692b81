#!/bin/sh
# The window module carries its own copy of the libraries below the window,
# and the program exports its symbols so that the module's references bind
# to the program's one copy of their state. That holds for state made on
# first use (function-local statics), but a global of namespace scope with a
# definition in both has two: a writable one is constructed a second time,
# over the program's, when the module loads, and even a constant one is a
# second definition of the program's name (AddressSanitizer stops the
# process on it). Such a global keeps each copy to itself (hidden). This
# check fails when the program exports a global the module also defines.
# Vague-linkage objects (vtables, type data, inline variables) are merged by
# the loader and do not count; nor do the globals a sanitizer build adds of
# its own (ASan's one-definition markers __odr_asan.*, UBSan's type data).
set -eu
program=$1
module=$2

sanitizer='^__(odr_asan|asan|lsan|ubsan|sanitizer)'
objects="${TMPDIR:-/tmp}/qf-program-objects.$$"
trap 'rm -f "$objects"' EXIT

readelf -W --dyn-syms "$program" | awk '$4 == "OBJECT" && $7 != "UND" {print $8}' | sort -u > "$objects"
[ -s "$objects" ] || { echo "$program exports no object: is it built with its exports?"; exit 1; }
found=$(readelf -W -s "$module" | awk -v sanitizer="$sanitizer" '
    $4 == "OBJECT" && $5 == "GLOBAL" && $7 != "UND" && $8 !~ sanitizer { print $8 }' | sort -u |
    comm -12 - "$objects")
if [ -n "$found" ]; then
    echo "globals defined by both the program and the window module:"
    echo "$found" | c++filt
    exit 1
fi
echo "the program and the window module define no global twice"
