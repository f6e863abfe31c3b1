"""Two-page spreads: a scan whose every image holds two facing pages side by side, as a flatbed
scan of a bound book comes out. Such a page is found from its image (two blocks of text with an
empty gutter between them, each of a page's proportions) and the PDF is written again with each
half as a page of its own, in binding order: the left half first for a book bound on the left,
the right half first for a book set vertically, bound on the right. The halves share the scan's
image; each is a copy of the page whose boxes are cut to its half. A scan that a recognition
program gave a text layer (drawn invisibly under the image) is split too, and each half keeps the
words of its own half of that layer.

The `split-spreads` command writes the new PDF and a JSON object {"pages": [{"source_page": N,
"crop": [left, top, right, bottom] in points of the source page from its top-left corner}]}, one
entry a page of the new PDF; nothing when no page is a spread.
"""

import math
import os

from .common import ScriptError, output_folders, write_json
from .convert import open_intact_pdf
from .textlayer import has_recognition_layer

# The page is looked at in grey at this resolution; a huge page at less, within this many pixels.
LOOK_DPI = 50
LOOK_PIXELS = 1_000_000
# A spread is landscape: its width at least this many times its height (two portrait pages of
# B6 to A4 side by side are 1.3 to 1.6 times as wide as high).
SPREAD_MINIMUM_ASPECT = 1.2
# The gutter lies this close to the middle, as a share of the width (a scan is seldom centred).
GUTTER_REACH = 0.15
# The gutter is at least this wide an empty band between the two text blocks, as a share of the
# width: the two pages' inner margins. Columns of one landscape page stand closer (2-4 %).
GUTTER_MINIMUM_WIDTH = 0.05
# Each half holds text: inked columns over at least this share of its width beside the gutter.
HALF_MINIMUM_INKED = 0.3
# A column counts as inked when this share of its height is ink; ink is this much darker than
# the column's paper (its own paper: the shadow near the spine darkens whole columns).
INKED_COLUMN_SHARE = 0.004
INK_CONTRAST = 50
# Each half is a page's proportions: its width over its height within these bounds (A4, B5, A5,
# B6 and bunko pages are 0.65 to 0.72 wide, a scan's margins add a little; a half of a 16:9 slide
# is 0.89).
PAGE_ASPECT_RANGE = (0.55, 0.85)


def page_gray(page):
    import fitz
    import numpy

    zoom = min(LOOK_DPI / 72.0, math.sqrt(LOOK_PIXELS / max(page.rect.width * page.rect.height, 1.0)))
    pixmap = page.get_pixmap(matrix=fitz.Matrix(zoom, zoom), colorspace=fitz.csGRAY, alpha=False)
    gray = numpy.frombuffer(pixmap.samples, dtype=numpy.uint8).reshape(pixmap.height, pixmap.stride)
    return gray[:, :pixmap.width].astype(numpy.float32)


def text_ink(gray):
    """Ink of the page image: pixels much darker than the paper of their own column."""
    import numpy

    paper = numpy.percentile(gray, 90, axis=0)
    return gray < paper[numpy.newaxis, :] - INK_CONTRAST


def find_gutter(gray):
    """The gutter of a spread's image (its x in pixels), or None when the image is not two
    facing pages: landscape, an empty band near the middle at least GUTTER_MINIMUM_WIDTH wide,
    text on both sides of it, each side of a page's proportions. A wide page whose lines or
    rules run across the middle (a landscape table) has no empty band there."""
    import numpy

    height, width = gray.shape
    if width < SPREAD_MINIMUM_ASPECT * height or height < 20:
        return None
    ink = text_ink(gray)
    inked_columns = ink.sum(axis=0) > INKED_COLUMN_SHARE * height
    middle = width // 2
    reach = int(GUTTER_REACH * width)
    best = None
    start = None
    for x in range(middle - reach, middle + reach + 1):
        empty = not inked_columns[x]
        if empty and start is None:
            start = x
        if (not empty or x == middle + reach) and start is not None:
            end = x if not empty else x + 1
            if best is None or end - start > best[1] - best[0]:
                best = (start, end)
            start = None
    if best is None or best[1] - best[0] < GUTTER_MINIMUM_WIDTH * width:
        return None
    gutter = (best[0] + best[1]) // 2
    for side in (inked_columns[:best[0]], inked_columns[best[1]:]):
        if side.size == 0 or side.mean() < HALF_MINIMUM_INKED:
            return None
    for half_width in (gutter, width - gutter):
        if not PAGE_ASPECT_RANGE[0] <= half_width / height <= PAGE_ASPECT_RANGE[1]:
            return None
    return gutter


def vertical_text(gray):
    """True when the image's text runs in columns (a book set vertically)."""
    from .ocr import is_vertical_page

    return is_vertical_page(gray)


def is_scan_page(page):
    """True when the page is a scan: it shows an image and holds no text, or only a
    recognition program's text layer under its image."""
    if not page.get_images():
        return False
    return not page.get_text("text").strip() or has_recognition_layer(page)


def spread_halves(page):
    """The crop boxes of a spread page's two pages in binding order, in points from the page's
    top-left corner, or None when the page is not a spread. Only a scan is looked at."""
    rect = page.rect
    if rect.width < SPREAD_MINIMUM_ASPECT * rect.height or page.rotation % 360 != 0:
        return None
    if not is_scan_page(page):
        return None
    try:
        gray = page_gray(page)
    except RuntimeError:  # a page the library can't draw is no spread
        return None
    gutter = find_gutter(gray)
    if gutter is None:
        return None
    x = rect.x0 + gutter * rect.width / gray.shape[1]
    left = [rect.x0, rect.y0, x, rect.y1]
    right = [x, rect.y0, rect.x1, rect.y1]
    halves = [gray[:, :gutter], gray[:, gutter:]]
    if vertical_text(halves[0]) and vertical_text(halves[1]):
        return [right, left]
    return [left, right]


def split_spreads(document):
    """[(source page index, crop box or None)] of the pages the document becomes, and whether any
    page is a spread."""
    plan, found = [], False
    for index in range(document.page_count):
        halves = spread_halves(document[index])
        if halves is None:
            plan.append((index, None))
        else:
            found = True
            plan.extend((index, half) for half in halves)
    return plan, found


def keep_own_text(page, crop):
    """Removes from a half the text of the page's layer that lies outside its crop, so that
    the half's layer holds only its own words: a reader that doesn't clip text to the page (and
    a line a recognition program ran across the gutter) would otherwise give the other half's.
    The image and the drawings stay as they are."""
    import fitz

    if not page.get_text("text").strip():
        return
    rect = page.rect
    outside = [fitz.Rect(rect.x0, rect.y0, crop[0], rect.y1), fitz.Rect(crop[2], rect.y0, rect.x1, rect.y1),
               fitz.Rect(crop[0], rect.y0, crop[2], crop[1]), fitz.Rect(crop[0], crop[3], crop[2], rect.y1)]
    for box in outside:
        if box.width > 0 and box.height > 0:
            page.add_redact_annot(box, fill=False, cross_out=False)
    page.apply_redactions(images=fitz.PDF_REDACT_IMAGE_NONE)


def write_split(document, plan, output):
    """Writes `document` with its pages as `plan` has them; each half a copy of its page that
    shares the page's image, its boxes cut to the half and its text layer to its own words."""
    import fitz

    # The copies come after the originals; each original keeps its place as its first half.
    copies = {}
    for position, (index, crop) in enumerate(plan):
        if crop is not None and position > 0 and plan[position - 1][0] == index:
            document.fullcopy_page(index)
            copies[position] = document.page_count - 1
    order = []
    for position, (index, crop) in enumerate(plan):
        order.append(copies.get(position, index))
    for position, (index, crop) in enumerate(plan):
        if crop is None:
            continue
        page = document[copies.get(position, index)]
        keep_own_text(page, crop)
        # PDF coordinates rise from the bottom; the crop is measured from the top.
        box = page.mediabox
        height = page.rect.height
        page.set_mediabox(fitz.Rect(box.x0 + crop[0], box.y0 + (height - crop[3]),
                                    box.x0 + crop[2], box.y0 + (height - crop[1])))
    document.select(order)
    document.save(output, garbage=1, deflate=True)


def command_split_spreads(arguments):
    try:
        import fitz
    except ImportError as error:
        raise ScriptError(f"PyMuPDF cannot be imported: {error}")
    fitz.TOOLS.mupdf_display_errors(False)
    if not os.path.isfile(arguments.input):
        raise ScriptError(f"input PDF not found: {arguments.input}")
    output_folders(arguments.output, arguments.metadata)
    document = open_intact_pdf(fitz, arguments.input)
    plan, found = split_spreads(document)
    if not found:
        print("ok: no page is a two-page spread")
        return 0
    source_pages = document.page_count
    pages = []
    for index, crop in plan:
        page = document[index]
        pages.append({"source_page": index + 1,
                      "crop": crop if crop is not None else [0.0, 0.0, page.rect.width, page.rect.height]})
    write_split(document, plan, arguments.output)
    write_json(arguments.metadata, {"pages": pages})
    print(f"ok: {len(plan)} pages of {source_pages}")
    return 0
