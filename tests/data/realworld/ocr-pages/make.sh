#!/bin/sh
# Typesets the pages of this folder with upLaTeX and dvipdfmx, then writes
# expected.json from the typeset PDFs (Debian's /usr/bin/python3 with python3-fitz).
set -eu
cd "$(dirname "$0")"
typeset() {
  uplatex -interaction=nonstopmode -halt-on-error "$1.tex" >/dev/null
  dvipdfmx -q -p "$2" "$1.dvi"
  rm -f "$1.aux" "$1.log" "$1.dvi"
}
typeset novel-vertical a5
typeset contents a5
typeset chapters a6
/usr/bin/python3 expected.py
