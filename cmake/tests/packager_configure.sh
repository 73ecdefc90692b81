#!/bin/sh
# A packager's configure: BUILD_TESTING off and GoogleTest out of reach. It
# configures, registers no test, defines no test program, test helper,
# sample package or benchmark, and looks for no Qt test module.
#
#   packager_configure.sh <cmake> <ninja> <source dir> <tree>
set -eu
cmake=$1
ninja=$2
source=$3
tree=$4

fail() {
    echo "packager configure: $*" >&2
    exit 1
}

rm -rf "$tree"
"$cmake" -S "$source" -B "$tree" -G Ninja -DCMAKE_MAKE_PROGRAM="$ninja" -DBUILD_TESTING=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$tree.log" 2>&1 || fail "configure failed: $(cat "$tree.log")"
if grep -E '^(GTest|Qt6QuickTest|Qt6Test|Qt6QuickTestPrivate)_DIR:' "$tree/CMakeCache.txt"; then
    fail "a test framework was looked for"
fi
if grep -rl --include=CTestTestfile.cmake 'add_test' "$tree"; then
    fail "tests are registered"
fi
made=$("$ninja" -C "$tree" -t targets all | sed 's/:.*//')
echo "$made" | grep -q '^bin/qf-installer$' || fail "the program is not built"
if echo "$made" | grep -E '(^|/)(tests|bench)/|tests?$|qf-testkit|qf-testmain|qf-build-package|gallery|examples/demo'; then
    fail "test programs or helpers are built"
fi
rm -rf "$tree" "$tree.log"
echo "packager configure: no test program, no GoogleTest, no Qt test module"
