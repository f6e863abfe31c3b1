#!/bin/sh
# check_desktop_entry.sh <desktop file> <service file> <installed program>
# The lines single-instance intake depends on, exactly.
set -eu
desktop=$1 service=$2 program=$3
fail=0
expect() {
    if ! grep -qxF -- "$2" "$1"; then
        echo "missing in $1: $2"
        fail=1
    fi
}
expect "$desktop" "Exec=tomelet %U"
expect "$desktop" "DBusActivatable=true"
expect "$desktop" "MimeType=application/pdf;x-scheme-handler/tomelet;"
expect "$desktop" "Icon=app.tomelet"
expect "$service" "[D-BUS Service]"
expect "$service" "Name=app.tomelet"
expect "$service" "Exec=$program"
# A D-Bus activatable entry is found by its file name: the bus name plus .desktop.
[ "$(basename "$desktop")" = "app.tomelet.desktop" ] || { echo "desktop file must be app.tomelet.desktop"; fail=1; }
exit $fail
