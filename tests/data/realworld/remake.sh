#!/bin/sh
# Typesets every document of this folder again: each folder's make.sh, in the folder.
set -eu
cd "$(dirname "$0")"
for script in */make.sh; do
  echo "== ${script%/make.sh}"
  (cd "${script%/make.sh}" && sh ./make.sh)
done
