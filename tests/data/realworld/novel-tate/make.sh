#!/bin/sh
# Typesets novel-tate.pdf with upLaTeX and dvipdfmx (vertical fonts in Identity-V); twice, so
# the bookmarks are right. Fixed dates, so the same source gives the same bytes.
set -eu
export SOURCE_DATE_EPOCH=1793000000 FORCE_SOURCE_DATE=1
for pass in 1 2; do
  uplatex -interaction=nonstopmode -halt-on-error novel-tate.tex >/dev/null
done
# Harano Aji fonts embedded (the TeX Live default map may leave the kanji fonts out).
dvipdfmx -q -f uptex-haranoaji.map -f ptex-haranoaji.map novel-tate.dvi
/usr/bin/python3 ../expected_from_tex.py novel-tate.tex novel-tate.aux expected.json --title-pages 1
rm -f novel-tate.aux novel-tate.log novel-tate.out novel-tate.dvi
