#!/bin/sh
# Typesets the novel with upLaTeX + jlreq and dvipdfmx (texlive-lang-japanese), scans born pages
# 2, 3 and 8 with scan.py (python3-pil, python3-numpy, poppler-utils) and writes expected.json.
# The scan comes out byte for byte the same (sha256 4e0e70c5b921…): its noise is seeded by the
# file name and the born page number.
set -eu
cd "$(dirname "$0")"
uplatex -interaction=nonstopmode -halt-on-error vertical-novel.tex >/dev/null
uplatex -interaction=nonstopmode -halt-on-error vertical-novel.tex >/dev/null
dvipdfmx -q -f uptex-haranoaji.map vertical-novel.dvi
rm -f vertical-novel.aux vertical-novel.log vertical-novel.dvi vertical-novel.out vertical-novel.toc
/usr/bin/python3 scan.py vertical-novel.pdf vertical-novel-scan.pdf --pages 2,3,8
/usr/bin/python3 expected.py
