#!/bin/sh
# The tree `cmake --install` makes as a packager makes it (staged with
# DESTDIR, prefix /usr), plain and with --strip: below bin/ the program and
# nothing else, which runs from there and opens its window module from its
# own file; below share/ exactly the desktop entry, the package file type
# and their icons, byte for byte the files the installed program itself
# registers below the user's data folder when its window starts.
#
#   install_tree.sh <cmake> <build dir>
set -eu
cmake=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/qf-install-tree.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "install tree: $*" >&2
    exit 1
}

shared="applications/io.quenfax.installer.desktop
icons/hicolor/256x256/apps/io.quenfax.installer.png
icons/hicolor/256x256/mimetypes/application-x-quenfax-run.png
mime/packages/io.quenfax.installer.xml"
want=$( (echo "bin/qf-installer"; echo "$shared" | sed 's|^|share/|') | sort)

for form in plain strip; do
    stage=$work/$form
    if [ "$form" = strip ]; then
        DESTDIR=$stage "$cmake" --install "$build" --prefix /usr --strip >"$work/$form.log" || fail "$form: $(cat "$work/$form.log")"
    else
        DESTDIR=$stage "$cmake" --install "$build" --prefix /usr >"$work/$form.log" || fail "$form: $(cat "$work/$form.log")"
    fi
    root=$stage/usr
    got=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
    [ "$got" = "$want" ] || fail "$form: installed
$got
but wanted
$want"
    [ -x "$root/bin/qf-installer" ] || fail "$form: bin/qf-installer is not executable"

    home=$work/$form-home
    mkdir -p "$home/data" "$home/cache" "$home/tmp"
    run() {
        env -u DISPLAY -u WAYLAND_DISPLAY -u QF_LOG HOME="$home" XDG_DATA_HOME="$home/data" \
            XDG_CACHE_HOME="$home/cache" TMPDIR="$home/tmp" "$root/bin/qf-installer" "$@"
    }
    version=$(run -V 2>/dev/null) || fail "$form: the installed program does not run"
    case $version in
        "qf-installer "*) ;;
        *) fail "$form: -V said: $version" ;;
    esac
    # Without a display the window start gets as far as the window itself:
    # the module came from the program's own file (nothing lies beside it).
    status=0
    err=$(run --gui=mouse 2>&1 >/dev/null) || status=$?
    [ "$status" -eq 1 ] || fail "$form: --gui=mouse ended with $status: $err"
    case $err in
        *"could not be loaded"*) fail "$form: the installed program did not load its window module: $err" ;;
        *"Error: failed to create the wizard window: "*) ;;
        *) fail "$form: --gui=mouse said: $err" ;;
    esac
    echo "$shared" | while read -r f; do
        [ -f "$home/data/$f" ] || fail "$form: the program registered no $f"
        cmp -s "$home/data/$f" "$root/share/$f" || fail "$form: share/$f is not what the program registers"
    done
done
echo "install tree: bin/qf-installer and the desktop files, plain and stripped"
