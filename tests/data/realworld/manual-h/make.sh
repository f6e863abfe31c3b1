#!/bin/sh
# Typesets manual-h.pdf with LuaLaTeX (luatexja, jlreq); twice, so the bookmarks and the
# labels are right. The PDF's identifiers and dates are fixed, so the same source gives the same bytes.
set -eu
export SOURCE_DATE_EPOCH=1793000000 FORCE_SOURCE_DATE=1
for pass in 1 2; do
  lualatex -interaction=nonstopmode -halt-on-error manual-h.tex >/dev/null
done
/usr/bin/python3 ../expected_from_tex.py manual-h.tex manual-h.aux expected.json --title-pages 1
rm -f manual-h.aux manual-h.log manual-h.out
