#!/bin/sh
# Typesets chart-tables.pdf with LuaLaTeX (luatexja, pgfplots); the PDF's identifiers and dates
# are fixed, so the same source gives the same bytes.
set -eu
export SOURCE_DATE_EPOCH=1793000000 FORCE_SOURCE_DATE=1
for pass in 1 2; do
  lualatex -interaction=nonstopmode -halt-on-error chart-tables.tex >/dev/null
done
rm -f chart-tables.aux chart-tables.log chart-tables.out
