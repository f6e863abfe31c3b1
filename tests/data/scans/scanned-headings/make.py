#!/usr/bin/python3
"""make.py HANDBOOK_GREY.pdf HANDBOOK_COLOUR.pdf GUIDE_GREY.pdf TABLES_GREY.pdf: writes this folder's page scans
from the full scans (README.md says how those are made). Each page is the scan's own image
resampled to 150 dpi grey (the resolution the heading rules measure type and ink at), JPEG 80, in
a PDF of the scan's page size; the handbook's page 2 follows a blank page, as it follows page 1."""
import io
import os
import sys

import fitz
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
DPI = 150


def page_image(source, number):
    document = fitz.open(source)
    page = document[number - 1]
    xref = page.get_images()[0][0]
    image = Image.open(io.BytesIO(document.extract_image(xref)["image"])).convert("L")
    size = (round(page.rect.width * DPI / 72), round(page.rect.height * DPI / 72))
    buffer = io.BytesIO()
    image.resize(size, Image.LANCZOS).save(buffer, "JPEG", quality=80)
    return buffer.getvalue(), page.rect


def write(out, pages):
    document = fitz.open()
    for data, rect in pages:
        page = document.new_page(width=rect.width, height=rect.height)
        if data is not None:
            page.insert_image(page.rect, stream=data)
        else:
            blank = io.BytesIO()
            Image.new("L", (round(rect.width * DPI / 72), round(rect.height * DPI / 72)), 255).save(blank, "PNG")
            page.insert_image(page.rect, stream=blank.getvalue())
    document.save(os.path.join(HERE, out), garbage=4, deflate=True)


handbook_grey, handbook_colour, guide_grey, tables_grey = sys.argv[1:5]
write("handbook-grey-p1.pdf", [page_image(handbook_grey, 1)])
second = page_image(handbook_colour, 2)
write("handbook-colour-p2.pdf", [(None, second[1]), second])
write("guide-grey-p11.pdf", [page_image(guide_grey, 11)])
write("tables-grey-p3.pdf", [page_image(tables_grey, 3)])
