#!/usr/bin/python3
"""Scans for the structure of scanned pages: the title, the headings and the pictures a reader
sees on them, in the scan corpus's styles (../make-corpus.py does the scanning).

    make-structure.py        (from anywhere; writes into this folder)

- shots-colour200.pdf: pages 1 and 2 of the browser-printed manual with captioned screenshots
  (../../printed/chromium-shots), scanned "colour200": its title in large type above the text,
  three captioned terminal screenshots (light type on black) and the next page's screenshot
  showing through the paper.
Needs what ../make-corpus.py needs.
"""
import importlib.util
import io
import os

import fitz

HERE = os.path.dirname(os.path.abspath(__file__))
SCANS = os.path.dirname(HERE)
DATA = os.path.dirname(SCANS)


def module(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    loaded = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(loaded)
    return loaded


corpus = module("corpus", os.path.join(SCANS, "make-corpus.py"))


def scan(source, name, style, pages, out):
    document = fitz.open(source)
    dpi = corpus.STYLES[style]
    colour = style.startswith("colour")
    scanned = []
    for page in pages:
        rng = corpus.rng_for(f"{name}/{page}/{style}")
        image = corpus.render(source, page, dpi, colour)
        if colour:
            behind = corpus.render(source, page + 1, dpi, True) if page < document.page_count else None
            image, quality = corpus.colour_scan(image, behind, rng, page)
        else:
            image, quality = corpus.grey_scan(image, rng, page)
        data = io.BytesIO()
        image.save(data, "JPEG", quality=quality)
        scanned.append((data.getvalue(), image.size, dpi, colour))
    corpus.write_pdf(os.path.join(HERE, out), scanned)
    print(out, os.path.getsize(os.path.join(HERE, out)), "bytes")


def main():
    scan(os.path.join(DATA, "printed", "chromium-shots", "chromium-shots.pdf"), "chromium-shots", "colour200",
         [1, 2], "shots-colour200.pdf")


if __name__ == "__main__":
    main()
