#!/bin/sh
# Typesets sheet-tate.pdf with pLaTeX and dvipdfmx (vertical fonts in Identity-V), the
# Harano Aji fonts embedded. Fixed dates, so the same source gives the same bytes.
set -eu
export SOURCE_DATE_EPOCH=1793000000 FORCE_SOURCE_DATE=1
platex -interaction=nonstopmode -halt-on-error sheet-tate.tex >/dev/null
dvipdfmx -q -p a5 -f ptex-haranoaji.map sheet-tate.dvi
/usr/bin/python3 ../expected_from_tex.py sheet-tate.tex sheet-tate.aux expected.json --title-pages 0
rm -f sheet-tate.aux sheet-tate.log sheet-tate.dvi
