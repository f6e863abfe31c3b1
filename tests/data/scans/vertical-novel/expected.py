#!/usr/bin/python3
"""Writes expected.json: the text of every born page the scan holds, as MuPDF reads the
typeset PDF (get_text flags 0: with the default flags it leaves out upLaTeX's vertical glyphs),
and the entries of the contents page as the source sets them."""
import json
import fitz

SCAN_PAGES_BORN = [2, 3, 8]  # scan.py --pages 2,3,8
document = fitz.open("vertical-novel.pdf")
expected = {
    "scan_pages_born": SCAN_PAGES_BORN,
    "pages": {str(n): document[n - 1].get_text("text", flags=0) for n in SCAN_PAGES_BORN},
    # The contents page's entries: the bookmarks' titles and pages (page n prints its number n).
    "contents": [{"title": title, "page": str(page)} for _, title, page in document.get_toc()],
}
with open("expected.json", "w", encoding="utf-8") as out:
    json.dump(expected, out, ensure_ascii=False, indent=1)
    out.write("\n")
