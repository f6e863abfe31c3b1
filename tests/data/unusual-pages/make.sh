#!/bin/sh
# Makes the documents of this folder again from their sources (see README.md).
set -eu
cd "$(dirname "$0")"
export SOURCE_DATE_EPOCH=1793000000
# Text drawn as outlines: paps draws every glyph as a path and Ghostscript keeps them.
paps --font="IPAexGothic 11" --paper=a4 chsh-ja.txt > outlined-man-page.ps
ps2pdf -dPDFSETTINGS=/prepress outlined-man-page.ps outlined-man-page.pdf
rm -f outlined-man-page.ps
# Code blocks (a grey page-size rectangle inside a clip each) and ruled tables.
weasyprint code-and-tables.html code-and-tables.pdf
# Two-page spread scans of born-digital pages of tests/data.
/usr/bin/python3 make-spreads.py
# The horizontal spread as a scanner's own software gives it: an invisible text layer under the
# image, here from OCRmyPDF's recognition of the whole spread.
ocrmypdf -q -l jpn --output-type pdf --optimize 0 -j 1 spread-horizontal.pdf spread-with-text-layer.pdf
