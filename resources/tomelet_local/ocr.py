"""Text recognition of pages without a text layer, with the Tesseract program."""

import os
import shutil
import subprocess
import sys

from .common import join_pieces
from .layout import Line

def tesseract_program():
    configured = os.environ.get("TOMELET_TESSERACT_PATH")
    if configured:
        return configured
    return shutil.which("tesseract") or "/usr/bin/tesseract"


def is_vertical_page(gray):
    """True when the ink of the page image runs in columns: the gaps between columns leave
    empty pixel columns, while rows stay inked throughout."""
    import numpy

    height, width = gray.shape
    region = gray[int(height * 0.12):int(height * 0.88), int(width * 0.08):int(width * 0.92)]
    ink = region < min(128, float(region.mean()) - 2 * float(region.std()) + 40)

    def gap_fraction(profile, length):
        inked = numpy.nonzero(profile > 0.004 * length)[0]
        if inked.size < 2:
            return 0.0
        span = profile[inked[0]:inked[-1] + 1]
        return float((span <= 0.004 * length).sum()) / span.size

    columns = gap_fraction(ink.sum(axis=0), ink.shape[0])
    rows = gap_fraction(ink.sum(axis=1), ink.shape[1])
    return columns > rows


def ocr_page(pdf_path, page_index, work_folder):
    """Recognises one page image with the Tesseract program; returns lines in points."""
    import fitz
    import numpy

    document = fitz.open(pdf_path)
    page = document[page_index]
    dpi = 300
    pixmap = page.get_pixmap(dpi=dpi, colorspace=fitz.csGRAY, alpha=False)
    image_path = os.path.join(work_folder, f"page-{page_index + 1:06d}.png")
    pixmap.save(image_path)
    gray = numpy.frombuffer(pixmap.samples, dtype=numpy.uint8).reshape(pixmap.height, pixmap.stride)
    gray = gray[:, :pixmap.width]
    vertical = is_vertical_page(gray)
    languages = "jpn_vert+jpn" if vertical else "jpn"
    environment = dict(os.environ)
    environment["OMP_THREAD_LIMIT"] = "1"
    command = [tesseract_program(), image_path, "stdout", "-l", languages, "--psm", "3",
               "--dpi", str(dpi), "tsv"]
    try:
        completed = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=environment, check=False)
    except OSError as error:
        print(f"warning: page {page_index + 1}: text recognition unavailable: {error}", file=sys.stderr)
        return [], vertical
    if completed.returncode != 0:
        message = completed.stderr.decode("utf-8", "replace").strip()
        print(f"warning: page {page_index + 1}: text recognition failed: {message}", file=sys.stderr)
        return [], vertical
    scale_x = page.rect.width / pixmap.width
    scale_y = page.rect.height / pixmap.height
    return parse_tsv(completed.stdout.decode("utf-8", "replace"), scale_x, scale_y, vertical), vertical


def parse_tsv(tsv, scale_x, scale_y, vertical):
    lines = {}
    order = []
    for row in tsv.splitlines()[1:]:
        fields = row.split("\t")
        if len(fields) < 12:
            continue
        level = int(fields[0])
        key = (int(fields[2]), int(fields[3]), int(fields[4]))
        left, top, width, height = (int(v) for v in fields[6:10])
        if level == 4:
            lines[key] = {"box": [left * scale_x, top * scale_y, (left + width) * scale_x,
                                  (top + height) * scale_y], "words": [], "paragraph": key[:2]}
            order.append(key)
        elif level == 5 and key in lines:
            text = fields[11].strip()
            confidence = float(fields[10])
            if text and confidence >= 5:
                lines[key]["words"].append(text)
    result = []
    for key in order:
        entry = lines[key]
        text = join_pieces(entry["words"])
        if not text:
            continue
        box = entry["box"]
        # A vertical page still has horizontal lines (running heads, page numbers).
        column = vertical and (box[2] - box[0]) < 1.5 * (box[3] - box[1])
        size = (box[2] - box[0]) if column else (box[3] - box[1])
        line = Line(text, box, size, False, column, "tesseract")
        line.paragraph = entry["paragraph"]
        result.append(line)
    return result


