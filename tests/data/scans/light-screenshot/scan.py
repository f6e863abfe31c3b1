#!/usr/bin/python3
"""scan.py SRC.pdf OUT-grey.pdf OUT-colour.pdf: scans every page of SRC in the corpus's grey300 and
colour200 styles (../make-corpus.py), each page's random numbers seeded by SRC's name as given, the
page and the style. Run as `./scan.py guide.pdf grey.pdf colour.pdf` on the whole 29-page guide, its
page 15 is guide-p15-colour200.pdf's image."""
import importlib.util
import io
import os
import sys

import fitz

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("corpus", os.path.join(os.path.dirname(HERE), "make-corpus.py"))
corpus = importlib.util.module_from_spec(spec)
spec.loader.exec_module(corpus)

source, grey_out, colour_out = sys.argv[1:4]
count = fitz.open(source).page_count
for out, style, dpi in ((grey_out, "grey300", 300), (colour_out, "colour200", 200)):
    colour = style.startswith("colour")
    pages = []
    for page in range(1, count + 1):
        rng = corpus.rng_for(f"{source}/{page}/{style}")
        image = corpus.render(source, page, dpi, colour)
        if colour:
            behind = corpus.render(source, page + 1, dpi, True) if page < count else None
            image, quality = corpus.colour_scan(image, behind, rng, page)
        else:
            image, quality = corpus.grey_scan(image, rng, page)
        data = io.BytesIO()
        image.save(data, "JPEG", quality=quality)
        pages.append((data.getvalue(), image.size, dpi, colour))
    corpus.write_pdf(out, pages)
