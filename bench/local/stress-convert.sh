#!/bin/sh
# The document script on a long real scan, again and again: builds a book of
# about 70 scanned pages from the scanned fixtures (qpdf), converts it RUNS
# times (20 by default) with --threads 8 and the real tesseract, and prints for
# each run its exit status, wall time, peak memory and what was left behind in
# the output folder and in $TMPDIR. Too long for the test suite; run by hand:
#   bench/local/stress-convert.sh [RUNS]
# It ends with "N of RUNS succeeded" and exits non-zero unless all did.
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-20}
fixtures=$here/tests/data/fixtures
script=$here/resources/local.py
python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/tomelet-stress-XXXXXX")
trap 'rm -rf "$work"' EXIT
# A private temporary folder, so what a run leaves in it is its own.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

set --
for copy in 1 2 3 4 5 6 7 8; do
    set -- "$@" "$fixtures/scanned-vertical-ja.pdf" "$fixtures/scanned-horizontal-ja.pdf" \
        "$fixtures/scanned-two-column-ja.pdf" "$fixtures/vertical-ruby-ja.pdf"
done
qpdf --empty --pages "$@" -- "$work/long-scan.pdf" || exit 1
pages=$(qpdf --show-npages "$work/long-scan.pdf")
echo "long scan: $pages pages, $runs runs, --threads 8"

succeeded=0
run=1
while [ "$run" -le "$runs" ]; do
    out="$work/run-$run"
    mkdir -p "$out"
    /usr/bin/time -f "%e %M" -o "$work/time" "$python" "$script" convert --input "$work/long-scan.pdf" \
        --output "$out/base.json" --metadata "$out/conversion.json" --threads 8 >"$work/log" 2>&1
    status=$?
    read -r seconds kilobytes <"$work/time" 2>/dev/null || { seconds=?; kilobytes=0; }
    left_out=$(ls -A "$out" | grep -v -e '^base.json$' -e '^conversion.json$' | tr '\n' ' ')
    left_tmp=$(ls -A "$TMPDIR" | tr '\n' ' ')
    printf 'run %2d: exit %d, %s s, %d MB peak, left in output: [%s], in TMPDIR: [%s]\n' "$run" "$status" \
        "$seconds" "$((kilobytes / 1024))" "$left_out" "$left_tmp"
    if [ "$status" -eq 0 ] && [ -s "$out/base.json" ] && [ -z "$left_out" ] && [ -z "$left_tmp" ]; then
        succeeded=$((succeeded + 1))
    else
        tail -5 "$work/log"
    fi
    rm -rf "$out"
    run=$((run + 1))
done
echo "$succeeded of $runs succeeded"
[ "$succeeded" -eq "$runs" ]
