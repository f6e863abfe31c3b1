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
    assign_paragraphs([line for line in lines if not line.vertical])
    return lines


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
