"""Lines the application's page workers already recognised, handed to the conversion so that a
scanned page is recognised once.

The file is one JSON object: {"pages": [{"page": N, "lines": [{"text": ..., "box": [left, top,
right, bottom] as fractions of the page from its top-left corner, "vertical": bool}]}]}, the lines
of each page in reading order. The application writes it whole (a rename) once its pages are
analysed, so the conversion may have to wait for it; a page it doesn't list is recognised here.
"""

import json
import math
import os
import time

from .common import STARTING_PARENT, ScriptError
from .layout import Line

# How often the file is looked for while the application is still analysing pages.
WAIT_INTERVAL = 0.05
# A second reading of large type: a horizontal line lying for this share of its box inside the
# box of a line set REREAD_LARGER times taller, read less surely than REREAD_UNSURE. The recognition
# of a title in large type may also read the top half of its characters as a line of small type
# (the grey 300 dpi scan of the office-suite handbook: "Ne くくく", confidence 0.00, 9 pt tall
# inside its 24 pt title's 34 pt box); the byline under the title, which the title's box takes in
# as well, reads surely (0.82).
REREAD_INSIDE = 0.8
REREAD_LARGER = 1.5
REREAD_UNSURE = 0.5


def wait_for_file(path, interval=WAIT_INTERVAL):
    """Returns once `path` exists. Fails when the process that started this one has gone, so a
    conversion left behind by an application that ended doesn't wait for ever."""
    while not os.path.exists(path):
        if os.getppid() != STARTING_PARENT:
            raise ScriptError("the application ended before handing over the recognised lines")
        time.sleep(interval)


def read_recognised_lines(path):
    """{page number: [line entries]} of the file; entries that are not lines are left out."""
    try:
        with open(path, "rb") as handle:
            value = json.loads(handle.read().decode("utf-8"))
    except (OSError, UnicodeDecodeError, json.JSONDecodeError, RecursionError) as error:
        raise ScriptError(f"the recognised lines cannot be read ({path}): {error}")
    pages = value.get("pages") if isinstance(value, dict) else None
    if not isinstance(pages, list):
        raise ScriptError(f"the recognised lines have no list of pages: {path}")
    result = {}
    for page in pages:
        if not isinstance(page, dict):
            continue
        number, lines = page.get("page"), page.get("lines")
        if type(number) is not int or number < 1 or not isinstance(lines, list):
            continue
        result[number] = [line for line in lines if valid_line(line)]
    return result


def valid_line(line):
    if not isinstance(line, dict) or not isinstance(line.get("text"), str) or not line["text"].strip():
        return False
    box = line.get("box")
    if not isinstance(box, list) or len(box) != 4:
        return False
    if not all(isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v) for v in box):
        return False
    return box[0] < box[2] and box[1] < box[3]


def page_lines(entries, page_width, page_height):
    """The entries of one page as lines in points, in their order; horizontal lines grouped into
    paragraphs by their geometry."""
    lines = []
    for entry in entries:
        left, top, right, bottom = (min(max(float(v), 0.0), 1.0) for v in entry["box"])
        box = [left * page_width, top * page_height, right * page_width, bottom * page_height]
        vertical = entry.get("vertical") is True
        size = (box[2] - box[0]) if vertical else (box[3] - box[1])
        line = Line(entry["text"].strip(), box, size, False, vertical, "tesseract")
        line.paragraph = None
        confidence = entry.get("confidence")
        if isinstance(confidence, (int, float)) and not isinstance(confidence, bool) and math.isfinite(confidence):
            line.confidence = float(confidence)
        lines.append(line)
    lines = [line for line in lines if not reread_inside_larger_type(line, lines)]
    assign_paragraphs([line for line in lines if not line.vertical])
    return lines


def reread_inside_larger_type(line, lines):
    """Whether a horizontal line is an unsure second reading of part of a line set much larger:
    REREAD_INSIDE of its box lies inside that line's box, REREAD_LARGER times taller than its own,
    and it was read with a confidence below REREAD_UNSURE."""
    confidence = getattr(line, "confidence", None)
    if line.vertical or confidence is None or confidence >= REREAD_UNSURE:
        return False
    x0, y0, x1, y1 = line.box
    area = (x1 - x0) * (y1 - y0)
    if area <= 0:
        return False
    for other in lines:
        if other is line or other.vertical or other.box[3] - other.box[1] < REREAD_LARGER * (y1 - y0):
            continue
        width = min(x1, other.box[2]) - max(x0, other.box[0])
        height = min(y1, other.box[3]) - max(y0, other.box[1])
        if width > 0 and height > 0 and width * height >= REREAD_INSIDE * area:
            return True
    return False


def assign_paragraphs(lines):
    """Numbers the paragraphs of horizontal lines in reading order. A line continues the
    paragraph of the line before it when it follows closely below, starts no further right than
    that line (a first line is indented) and the line before ran on to the paragraph's right edge
    (a paragraph's last line stops short)."""
    number = 0
    previous = None
    right = 0.0
    for line in lines:
        if previous is None or not continues_paragraph(previous, line, right):
            number += 1
            right = line.box[2]
        else:
            right = max(right, line.box[2])
        line.paragraph = (number,)
        previous = line


def continues_paragraph(previous, line, right):
    size = max(previous.size, line.size, 1e-6)
    gap = line.box[1] - previous.box[3]
    if not -0.3 * size <= gap <= 1.0 * size:
        return False
    if line.box[0] > previous.box[0] + 0.6 * size or line.box[0] < previous.box[0] - 1.5 * size:
        return False
    # The new line may be the wider one after an indented first line.
    return previous.box[2] >= max(right, line.box[2]) - 1.5 * size
