#!/bin/sh
# Typesets framed-manual.pdf with LuaLaTeX (luatexja, fancyvrb, framed), imitating the page of a
# manual set by dblatex; the PDF's identifiers and dates are fixed, so the same source gives the
# same bytes.
set -eu
export SOURCE_DATE_EPOCH=1793000000 FORCE_SOURCE_DATE=1
for pass in 1 2; do
  lualatex -interaction=nonstopmode -halt-on-error framed-manual.tex >/dev/null
done
rm -f framed-manual.aux framed-manual.log framed-manual.out
