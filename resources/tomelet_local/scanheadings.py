"""Headings of recognised (scanned) pages. Recognition gives lines and their boxes but no font:
a heading is told by what a reader sees on the page, a short line of its own set in heavier ink
(a bold sans face beside a light serif body) or in larger type, often with a number such as
"1.2" or "第1章" in front. Typeset manuals set their headings only a little larger than the
body, so the weight of the ink counts as much as the size."""

import re

from .layout import SENTENCE_ENDS

# A heading's number at the start of the line: "2", "2.1", "2.1.1", "第3章", "第2節", "Chapter 4".
NUMBERED_PATTERN = re.compile(
    r"^(?:(?P<number>[0-9０-９]{1,3}(?:[.．][0-9０-９]{1,3}){0,4})[.．]?\s*(?=[^\s0-9０-９.．,，、。)）:：/%])"
    r"|第\s*[0-9０-９一二三四五六七八九十百]+\s*[章節部編]|(?:Chapter|Section|Part)\s+[0-9IVX]+)")
# How much darker than the page's body lines a bold line's ink is, and how much larger a line
# set in a plain weight must be.
BOLD_INK = 1.5
NUMBERED_BOLD_INK = 1.3
LARGER = 1.25
# Rendering resolution for measuring ink: enough to tell stroke weights apart.
INK_DPI = 100


def line_ink(page, lines):
    """The share of dark pixels in each line's box of the page image (None where unmeasured)."""
    try:
        import fitz
        import numpy
    except ImportError:
        return [None] * len(lines)
    try:
        pixmap = page.get_pixmap(dpi=INK_DPI, colorspace=fitz.csGRAY)
    except Exception:  # PyMuPDF raises its own error kinds on a broken page
        return [None] * len(lines)
    image = numpy.frombuffer(pixmap.samples, dtype=numpy.uint8).reshape(pixmap.height, pixmap.stride)
    image = image[:, :pixmap.width]
    scale_x, scale_y = pixmap.width / page.rect.width, pixmap.height / page.rect.height
    result = []
    for line in lines:
        x0, y0 = int(line.box[0] * scale_x), int(line.box[1] * scale_y)
        x1, y1 = int(line.box[2] * scale_x + 0.999), int(line.box[3] * scale_y + 0.999)
        patch = image[max(0, y0):max(0, y1), max(0, x0):max(0, x1)]
        result.append(float((patch < 128).mean()) if patch.size else None)
    return result


def characters(text):
    return sum(1 for c in text if not c.isspace())


def median(values):
    values = sorted(v for v in values if v is not None)
    return values[len(values) // 2] if values else None


def with_number_apart(text):
    """"2.1ソースからの構築" as "2.1 ソースからの構築": recognition often drops the space."""
    match = NUMBERED_PATTERN.match(text)
    if match and match.group("number") and not text[match.end("number"):match.end()].strip(".．"):
        at = match.end()
        if at < len(text) and not text[at].isspace():
            return text[:at] + " " + text[at:]
    return text


def mark_headings(page, lines):
    """Labels the heading lines of a recognised page "section_header". `lines` are the page's
    recognised lines (layout.Line, boxes in points); vertical lines are left as they are."""
    horizontal = [l for l in lines if not l.vertical and l.label == "text"]
    if len(horizontal) < 3:
        return
    ink = dict(zip(map(id, horizontal), line_ink(page, horizontal)))
    # A page of a few lines (a title page, a colophon) has a title, not headings.
    body = [l for l in horizontal if characters(l.text) >= 15]
    if len(body) < 3:
        return
    body_ink = median(ink[id(l)] for l in body)
    body_height = median(l.box[3] - l.box[1] for l in body)
    right = sorted(l.box[2] for l in body)[(len(body) * 9) // 10]
    left = sorted(l.box[0] for l in body)[len(body) // 10]
    # The distance from one line of a paragraph to the next.
    ordered = sorted(horizontal, key=lambda l: l.centre[1])
    pitch = median(b.centre[1] - a.centre[1] for a, b in zip(ordered, ordered[1:])
                   if 0.5 * body_height < b.centre[1] - a.centre[1] < 2.5 * body_height)
    for line in horizontal:
        text = line.text.strip()
        count = characters(text)
        if not 2 <= count <= 50 or text.endswith(SENTENCE_ENDS):
            continue
        height = line.box[3] - line.box[1]
        # A heading ends short of the column's right edge: it is a line of its own, not the
        # first line of a paragraph.
        if count >= 15 and line.box[2] >= right - 1.5 * height:
            continue
        # It starts at the column's left edge or stands in its middle (a piece of a line that
        # recognition split off stands at the right).
        middle = abs((line.box[0] + line.box[2]) / 2 - (left + right) / 2) <= 2 * height
        if line.box[0] > left + 3 * height and not middle:
            continue
        # Space is set before a heading: it stands further below the line above it than the
        # lines of a paragraph stand apart.
        above = [l.centre[1] for l in horizontal if l is not line and l.centre[1] < line.centre[1] - 0.5 * height
                 and l.box[0] < line.box[2] and l.box[2] > line.box[0]]
        if above and pitch and line.centre[1] - max(above) < 1.3 * pitch:
            continue
        numbered = NUMBERED_PATTERN.match(text) is not None
        # A page number is no heading, and in the head or foot band of the page only a numbered
        # line is (a running head is set bold or large as well).
        if sum(1 for c in text if c.isalpha()) < 2:
            continue
        band = line.centre[1] / page.rect.height
        if not numbered and not 0.13 < band < 0.87:
            continue
        darker = ink[id(line)] is not None and body_ink and ink[id(line)] / body_ink
        bold = bool(darker) and darker >= (NUMBERED_BOLD_INK if numbered else BOLD_INK)
        larger = body_height and height >= LARGER * body_height
        if bold or (larger and (numbered or count <= 30)):
            line.label = "section_header"
            line.text = with_number_apart(text)
