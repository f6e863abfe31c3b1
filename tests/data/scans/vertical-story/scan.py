#!/usr/bin/python3
"""Scans tate.pdf as the scan corpus scans (../make-corpus.py: its grey300 and colour200 styles,
every random number seeded by "tate.pdf/PAGE/STYLE") and keeps the pages the tests read, each
an image-only PDF as the corpus writes them:
  title-grey300.pdf       page 1 (the title page), grey 300 dpi
  title-colour200.pdf     page 1, colour 200 dpi
  chapters-colour200.pdf  pages 2 and 4 (chapters 一 and 三 open), colour 200 dpi
  chapter2-grey300.pdf    page 3 (chapter 二 opens), grey 300 dpi, and chapter2.txt, the text
                          the born page prints (MuPDF's, in reading order)
Run from this folder: ./scan.py (python3-fitz, python3-numpy, python3-pil, poppler-utils)."""
import importlib.util
import io
import os

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("corpus", os.path.join(HERE, "..", "make-corpus.py"))
corpus = importlib.util.module_from_spec(spec)
spec.loader.exec_module(corpus)

KEPT = [("title-grey300.pdf", "grey300", 300, [1]),
        ("title-colour200.pdf", "colour200", 200, [1]),
        ("chapters-colour200.pdf", "colour200", 200, [2, 4]),
        ("chapter2-grey300.pdf", "grey300", 300, [3])]


def scanned(source, count, style, dpi, page):
    colour = style.startswith("colour")
    rng = corpus.rng_for(f"{source}/{page}/{style}")
    image = corpus.render(source, page, dpi, colour)
    if colour:
        behind = corpus.render(source, page + 1, dpi, True) if page < count else None
        image, quality = corpus.colour_scan(image, behind, rng, page)
    else:
        image, quality = corpus.grey_scan(image, rng, page)
    data = io.BytesIO()
    image.save(data, "JPEG", quality=quality)
    return data.getvalue(), image.size, dpi, colour


def main():
    os.chdir(HERE)
    import fitz
    count = fitz.open("tate.pdf").page_count
    for name, style, dpi, pages in KEPT:
        corpus.write_pdf(name, [scanned("tate.pdf", count, style, dpi, page) for page in pages])
    born = fitz.open("tate.pdf")
    with open("chapter2.txt", "w", encoding="utf-8") as out:
        out.write(born[2].get_text())


if __name__ == "__main__":
    main()
