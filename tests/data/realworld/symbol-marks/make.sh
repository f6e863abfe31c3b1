#!/bin/sh
# Typesets symbol-marks.pdf with pLaTeX and dvipdfmx. Fixed dates, so the same source gives the
# same bytes.
set -eu
export SOURCE_DATE_EPOCH=1793000000 FORCE_SOURCE_DATE=1
platex -interaction=nonstopmode -halt-on-error symbol-marks.tex >/dev/null
dvipdfmx -q -f ptex-haranoaji.map symbol-marks.dvi
rm -f symbol-marks.aux symbol-marks.log symbol-marks.dvi
