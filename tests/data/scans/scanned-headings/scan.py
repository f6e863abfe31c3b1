#!/usr/bin/python3
"""scan.py SRC.pdf OUT-grey.pdf OUT-colour.pdf [SEED]: scans every page of SRC in the scan corpus's
grey300 and colour200 styles (../make-corpus.py), the page after each one showing through its colour
scan. Each page's noise is seeded by SEED (SRC as given by default), its number and the style."""
import importlib.util
import io
import os
import sys

import fitz

spec = importlib.util.spec_from_file_location(
    "corpus", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "make-corpus.py"))
corpus = importlib.util.module_from_spec(spec)
spec.loader.exec_module(corpus)
source, grey_out, colour_out = sys.argv[1:4]
seed = sys.argv[4] if len(sys.argv) > 4 else source
count = fitz.open(source).page_count
for out, style, dpi in ((grey_out, "grey300", 300), (colour_out, "colour200", 200)):
    colour = style.startswith("colour")
    pages = []
    for number in range(1, count + 1):
        rng = corpus.rng_for(f"{seed}/{number}/{style}")
        image = corpus.render(source, number, dpi, colour)
        if colour:
            behind = corpus.render(source, number + 1, dpi, True) if number < count else None
            image, quality = corpus.colour_scan(image, behind, rng, number)
        else:
            image, quality = corpus.grey_scan(image, rng, number)
        buffer = io.BytesIO()
        image.save(buffer, "JPEG", quality=quality)
        pages.append((buffer.getvalue(), image.size, dpi, colour))
    corpus.write_pdf(out, pages)
