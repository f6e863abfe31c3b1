#!/bin/sh
# check_desktop_install.sh <cmake> <build folder>
# Installs the desktop component into a scratch prefix: the launcher entry,
# the bus service and the icon it names, at every size the theme looks for.
set -eu
cmake=$1 build=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tomelet-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --component desktop --prefix "$prefix" >/dev/null
fail=0
for file in share/applications/app.tomelet.desktop share/dbus-1/services/app.tomelet.service \
            share/icons/hicolor/scalable/apps/app.tomelet.svg share/icons/hicolor/48x48/apps/app.tomelet.png \
            share/icons/hicolor/128x128/apps/app.tomelet.png share/icons/hicolor/256x256/apps/app.tomelet.png; do
    [ -s "$prefix/$file" ] || { echo "not installed: $file"; fail=1; }
done
grep -qxF "Icon=app.tomelet" "$prefix/share/applications/app.tomelet.desktop" || { echo "the entry names no icon"; fail=1; }
exit $fail
