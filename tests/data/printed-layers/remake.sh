#!/bin/sh
# Writes the PDFs of this folder again from their sources (needs libreoffice-writer-nogui,
# weasyprint, chromium and fonts-ipaexfont; the tests read the checked-in PDFs).
set -eu
cd "$(dirname "$0")"
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
soffice -env:UserInstallation="file://$profile/office" --headless --convert-to pdf writer-tate-heading.fodt >/dev/null
weasyprint weasy-table.html weasy-table.pdf
chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$profile/chromium" \
  --no-pdf-header-footer --print-to-pdf=chromium-table-head.pdf "file://$PWD/chromium-table-head.html" 2>/dev/null
