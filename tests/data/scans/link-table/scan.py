#!/usr/bin/python3
"""Scans links.pdf's page in the scan corpus's colour200 style (../make-corpus.py's render and
colour_scan, seeded by the page and style as the corpus is) into links-colour200.pdf."""
import importlib.util
import io
import os

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("corpus", os.path.join(HERE, "..", "make-corpus.py"))
corpus = importlib.util.module_from_spec(spec)
spec.loader.exec_module(corpus)

rng = corpus.rng_for("links/1/colour200")
image, quality = corpus.colour_scan(corpus.render(os.path.join(HERE, "links.pdf"), 1, 200, True), None, rng, 1)
data = io.BytesIO()
image.save(data, "JPEG", quality=quality)
corpus.write_pdf(os.path.join(HERE, "links-colour200.pdf"), [(data.getvalue(), image.size, 200, True)])
