#!/bin/sh
# Writes the PDFs of this folder again from their sources (needs libreoffice-writer-nogui,
# weasyprint and fonts-ipaexfont; the tests read the checked-in PDFs).
set -eu
cd "$(dirname "$0")"
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
soffice -env:UserInstallation="file://$profile/office" --headless --convert-to pdf writer-tate-heading.fodt >/dev/null
weasyprint weasy-table.html weasy-table.pdf
