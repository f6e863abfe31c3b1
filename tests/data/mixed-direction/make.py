#!/usr/bin/python3
"""Scans the vertical page (page 2) of browser.pdf and office.pdf in the
corpus's colour style at 200 dpi (../scans/make-corpus.py), one page a PDF.

browser.pdf: chromium --headless --no-pdf-header-footer --print-to-pdf=browser.pdf browser.html
office.pdf:  libreoffice --headless --convert-to pdf office.fodt
"""
import importlib.util
import io
import os

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("corpus", os.path.join(here, "..", "scans", "make-corpus.py"))
corpus = importlib.util.module_from_spec(spec)
spec.loader.exec_module(corpus)

for born, out in (("browser.pdf", "browser-vertical-page-colour200.pdf"),
                  ("office.pdf", "office-vertical-page-colour200.pdf")):
    src = os.path.join(here, born)
    page = 2
    rng = corpus.rng_for(f"{born}/{page}/colour200")
    image = corpus.render(src, page, 200, True)
    image, quality = corpus.colour_scan(image, None, rng, page)
    buffer = io.BytesIO()
    image.save(buffer, "JPEG", quality=quality)
    corpus.write_pdf(os.path.join(here, out), [(buffer.getvalue(), image.size, 200, True)])
