#!/bin/sh
# Typesets ruby-sheet.pdf with pLaTeX, pxrubrica and dvipdfmx, then expected.json: the
# sheet has no heading, so its outline is empty and no section is expected. The dates and
# identifiers are fixed, so the same source gives the same bytes.
set -eu
export SOURCE_DATE_EPOCH=1716000000 FORCE_SOURCE_DATE=1
name=ruby-sheet
platex -interaction=nonstopmode -halt-on-error "$name.tex" >/dev/null
dvipdfmx -q -z 9 "$name.dvi"
/usr/bin/python3 ../expected_outline.py "$name.pdf" expected.json --no-headings
rm -f "$name.aux" "$name.log" "$name.dvi"
