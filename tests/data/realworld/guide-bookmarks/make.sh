#!/bin/sh
# Typesets guide-bookmarks.pdf with upLaTeX and dvipdfmx (hyperref bookmarks, the document
# information's Title and Author set), the index with upmendex; three passes so the contents,
# the index and the bookmarks are right. Then expected.json from the PDF's own outline and
# the source. The dates and identifiers are fixed, so the same source gives the same bytes.
set -eu
export SOURCE_DATE_EPOCH=1716000000 FORCE_SOURCE_DATE=1
name=guide-bookmarks
for pass in 1 2 3; do
  uplatex -interaction=nonstopmode -halt-on-error "$name.tex" >/dev/null
  [ -f "$name.idx" ] && upmendex -q "$name.idx" >/dev/null 2>&1 || true
done
dvipdfmx -q -z 9 "$name.dvi"
/usr/bin/python3 ../expected_outline.py "$name.pdf" expected.json \
  --title "まちかど文庫 運営の手引き" --author "青木 澄子" \
  --contents 2 --contents 3 --not-contents 4 --not-contents 11 --not-contents 12
rm -f "$name.aux" "$name.log" "$name.out" "$name.toc" "$name.idx" "$name.ind" "$name.ilg" "$name.dvi"
