#!/bin/sh
# Prints title.html with the browser (chromium, fonts-ipaexfont), scans its one page with
# ../vertical-novel/scan.py as a reader's scanner would (gray, 300 dpi, σ 6.5 noise, JPEG 80,
# turned 0.25–0.6°; python3-pil, python3-numpy, poppler-utils) and writes expected.json
# (python3-fitz). The scan's noise is seeded by the file name, so it comes out the same.
set -eu
cd "$(dirname "$0")"
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$profile/chromium" \
  --no-pdf-header-footer --print-to-pdf=title.pdf "file://$PWD/title.html" 2>/dev/null
/usr/bin/python3 ../vertical-novel/scan.py title.pdf title-scan.pdf --noise 6.5
/usr/bin/python3 - <<'PY'
import json
import fitz

document = fitz.open("title.pdf")
expected = {"title": "猫・草枕・初恋（抄）", "author": "夏目漱石", "publisher": "青空書房",
            "text": document[0].get_text("text", flags=0)}
with open("expected.json", "w", encoding="utf-8") as out:
    json.dump(expected, out, ensure_ascii=False, indent=1)
    out.write("\n")
PY
