#!/bin/sh
# Runs one compile through ccache: ccache-launcher.sh SLOPPINESS CCACHE COMPILER ARGS...
#
# A precompiled header is some hundred megabytes, and ccache would hash it
# again for every object that uses it (a second per object, hit or miss).
# With pch_external_checksum it hashes the small "<header>.gch.sum" beside it
# instead, so the compile that makes a header also writes that file, in the
# same build step: it is never older than the header it stands for.
sloppiness=$1
ccache=$2
shift 2
output=
previous=
for argument in "$@"; do
    [ "$previous" = "-o" ] && output=$argument
    previous=$argument
done
CCACHE_SLOPPINESS=$sloppiness CCACHE_PCH_EXTSUM=true "$ccache" "$@" || exit $?
case $output in
*.gch | *.pch)
    rm -f "$output.sum"
    b2sum "$output" > "$output.sum.part" && mv -f "$output.sum.part" "$output.sum" ;;
esac
