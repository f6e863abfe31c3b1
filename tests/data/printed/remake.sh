#!/bin/sh
# Prints every document of this folder again: sources.py writes the HTML and flat ODF sources
# and expected.json; the browser prints the HTML, the office suite converts the ODF; the pages of
# the bookmarks (where the producer set each heading) go into expected.json last.
# Needs chromium, libreoffice-writer-nogui, fonts-noto-cjk and python3-pil (only for remaking:
# the tests read the checked-in PDFs).
set -eu
cd "$(dirname "$0")"
/usr/bin/python3 sources.py "$@"
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
for html in chromium-*/*.html; do
  pdf="${html%.html}.pdf"
  echo "== $pdf"
  chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$profile/chromium" \
    --no-pdf-header-footer --generate-pdf-document-outline --print-to-pdf="$pdf" "file://$PWD/$html" 2>/dev/null
done
for fodt in writer-*/*.fodt; do
  echo "== ${fodt%.fodt}.pdf"
  soffice -env:UserInstallation="file://$profile/office" --headless --convert-to \
    'pdf:writer_pdf_Export:{"ExportBookmarks":{"type":"boolean","value":"true"}}' \
    --outdir "$(dirname "$fodt")" "$fodt" >/dev/null
done
/usr/bin/python3 sources.py --bookmark-pages
