#!/usr/bin/python3
"""Scans page 1 of office.pdf as ../make-corpus.py's "colour200" style does (yellowed paper, a soft
gutter shadow, 5-8 % show-through of page 2, uneven exposure, a skew up to 0.8 degrees, JPEG
72-84), seeded by the file name as the corpus is, into office-scan-p1.pdf (its image the same
bytes each time), and writes expected.json.

    cd tests/data/scans/office-colour200 && /usr/bin/python3 scan.py

office.pdf is office.fodt converted by LibreOffice 7.4 (`libreoffice --headless --convert-to pdf
office.fodt`); it is kept, as another version of the office suite sets the page otherwise.
Needs what ../make-corpus.py needs.
"""
import importlib.util
import io
import os

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("corpus", os.path.join(os.path.dirname(HERE), "make-corpus.py"))
corpus = importlib.util.module_from_spec(spec)
spec.loader.exec_module(corpus)

os.chdir(HERE)
source, style, dpi = "office.pdf", "colour200", 200
image = corpus.render(source, 1, dpi, True)
behind = corpus.render(source, 2, dpi, True)
image, quality = corpus.colour_scan(image, behind, corpus.rng_for(f"{source}/1/{style}"), 1)
data = io.BytesIO()
image.save(data, "JPEG", quality=quality)
corpus.write_pdf("office-scan-p1.pdf", [(data.getvalue(), image.size, dpi, True)])

# The born page's text (MuPDF's, in reading order) and the headings a reader sees on it.
import json

import fitz

born = fitz.open(source)
expected = {"text": born[0].get_text("text", flags=0),
            "headings": ["第一章 土を作る", "1.1 水はけを確かめる", "第二章 植える時期"]}
with open("expected.json", "w", encoding="utf-8") as out:
    json.dump(expected, out, ensure_ascii=False, indent=1)
    out.write("\n")
