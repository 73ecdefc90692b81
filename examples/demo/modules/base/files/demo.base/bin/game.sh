#!/bin/sh
# The demo game: prints a greeting in the installed language and exits.
here=$(cd "$(dirname "$0")/.." && pwd)
lang_file="$here/lang/greeting.txt"
if [ -f "$lang_file" ]; then
    cat "$lang_file"
else
    echo "Hello from the QuenFax demo game."
fi
