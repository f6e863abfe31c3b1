"""Pictures and ruled tables of a page image: what the text layer's drawings give on a born-digital
page, found on a scan from its ink. The recognised lines are masked out; long thin runs of ink are
the rules of tables and boxes, and the ink left over, grouped into regions, is drawings and
photographs."""

import math
from collections import deque

from .common import is_wide
from .layout import Block, Line, contains_point, find_tables, intersects, take_labels, union

# The page is looked at in grey at this resolution: enough for rules a point thick; a huge page
# at less, within this many pixels.
INK_DPI = 150
INK_PIXELS = 4_000_000
# Ink is this much darker than the paper; the light grey areas of a screenshot, this much.
INK_CONTRAST = 60
AREA_CONTRAST = 30
# Regions are grown over cells of this many points.
CELL = 6.0
# The paper of a scan: the tone this share of a column's (a row's) pixels are darker than, and
# how much darker than the page's paper a column's may be (the colour scans of tests/data/scans
# darken the binding side by up to 25 % and the light unevenly by up to 10 %, a third together).
PAPER_SHARE = 90
PAPER_LEAST = 0.6
# The share of a picture's pixels outside its recognised lines that are ink: on the colour scans
# of the browser-printed manuals and the office-suite manual a terminal screenshot holds 0.86–0.92
# and a framed listing's picture 0.065, while the next page showing through the paper (a dark
# screenshot of the next page, mirrored) is shaded without any (0.0) and a table's rules with
# their cells' unread words 0.018.
PICTURE_INK = 0.02


class Rect:
    """The little of a drawing's rectangle that the table finder reads."""

    def __init__(self, box):
        self.x0, self.y0, self.x1, self.y1 = box
        self.width = self.x1 - self.x0
        self.height = self.y1 - self.y0


def even_paper(gray):
    """The page with its paper brought to one tone: a scanner's light falls off across the page
    and the binding side lies in a soft shadow (a quarter darker at the fold on a reader's colour
    scans), which the thresholds below would take for a shaded area running the page's height
    and joining every picture to it. The paper's tone is measured along each column and then
    along each row (PAPER_SHARE of the pixels brighter than it), so an area darker than the
    paper that fills less than the rest of its column and row (a screenshot, a photograph) keeps
    its tone; the correction is held to PAPER_LEAST of the page's paper, so a dark band across
    the whole page is no paper."""
    import numpy

    page = float(numpy.percentile(gray, PAPER_SHARE))
    if page <= 0:
        return gray
    values = gray.astype(numpy.float32)
    def profile(image, axis):
        tone = numpy.percentile(image, PAPER_SHARE, axis=axis)
        # Smoothed over a few pixels: a rule or a line of type crossing is no change of light.
        width = 9
        padded = numpy.pad(tone, width // 2, mode="edge")
        tone = numpy.convolve(padded, numpy.ones(width) / width, mode="valid")
        return numpy.clip(tone, PAPER_LEAST * page, None)
    columns = profile(values, 0)
    values = values * (page / columns)[None, :]
    rows = profile(values, 1)
    values = values * (page / rows)[:, None]
    return numpy.clip(values, 0, 255).astype(numpy.uint8)


def page_ink(page):
    """The page in grey as boolean arrays of ink and of shaded areas (lighter ink included),
    and the points a pixel measures."""
    import fitz
    import numpy

    zoom = min(INK_DPI / 72.0, math.sqrt(INK_PIXELS / max(page.rect.width * page.rect.height, 1.0)))
    pixmap = page.get_pixmap(matrix=fitz.Matrix(zoom, zoom), colorspace=fitz.csGRAY, alpha=False)
    gray = numpy.frombuffer(pixmap.samples, dtype=numpy.uint8).reshape(pixmap.height, pixmap.width)
    # Only the page images of scans are looked at here.
    gray = even_paper(gray)
    paper = int(numpy.percentile(gray, 90))
    return (gray < max(paper - INK_CONTRAST, 40), gray < max(paper - AREA_CONTRAST, 40),
            page.rect.width / pixmap.width)


def runs(image, minimum):
    """[row, start, end] of the runs of True along the rows of `image` at least `minimum` long,
    gaps of a pixel bridged, row by row and left to right. The whole image at once: a page has
    thousands of rows."""
    import numpy

    filled = image.copy()
    filled[:, 1:-1] |= image[:, :-2] & image[:, 2:]
    padded = numpy.zeros((image.shape[0], image.shape[1] + 2), dtype=bool)
    padded[:, 1:-1] = filled
    # Each row starts and ends outside a run, so its edges pair up as start, end.
    rows, edges = numpy.nonzero(padded[:, 1:] != padded[:, :-1])
    starts, ends = edges[::2], edges[1::2]
    long_enough = ends - starts >= minimum
    return numpy.stack((rows[::2][long_enough], starts[long_enough], ends[long_enough]), axis=1).tolist()


def image_rules(ink, scale):
    """Horizontal and vertical rules of the page image as drawings (dicts with a "rect"): runs of
    ink at least 40 points long and at most 2.5 points thick. Three rows are looked at together,
    so a rule of a page scanned a little askew is still one run."""
    import numpy

    drawings = []
    for axis in (0, 1):
        image = ink if axis == 0 else ink.T
        # A vertical rule may be cut by the lines of text it passes (they are masked).
        length = max(int((40 if axis == 0 else 5) / scale), 4)
        band = numpy.zeros_like(image)
        band[1:-1] = image[:-2] | image[1:-1] | image[2:]
        pieces = runs(band, length)
        # Pieces of neighbouring rows over the same stretch are one rule.
        rules, open_rules = [], []
        for row, start, end in pieces:
            open_rules = [rule for rule in open_rules if row - rule[3] <= 2]
            for rule in open_rules:
                if start < rule[2] and end > rule[1]:
                    rule[1], rule[2], rule[3] = min(rule[1], start), max(rule[2], end), row
                    break
            else:
                rule = [row, start, end, row]
                rules.append(rule)
                open_rules.append(rule)
        for first, start, end, last in rules:
            thickness = (last - first + 1) * scale
            # A rule of a page scanned askew climbs across rows: a degree's slope is allowed.
            if thickness > 2.5 + 3 * scale + 0.018 * (end - start) * scale:
                continue  # a solid area, not a rule
            if axis == 0:
                box = [start * scale, first * scale, end * scale, (last + 1) * scale]
            else:
                box = [first * scale, start * scale, (last + 1) * scale, end * scale]
            middle = (box[1] + box[3]) / 2 if axis == 0 else (box[0] + box[2]) / 2
            if axis == 0:
                box[1], box[3] = middle - 0.4, middle + 0.4
            else:
                box[0], box[2] = middle - 0.4, middle + 0.4
            drawings.append({"rect": Rect(box), "dashes": None})
    return drawings


def is_text_line(line):
    """A recognised line that reads as text: mostly letters and digits. Recognition also gives
    lines of stray marks read off a drawing ("300 ] | ] | 20」"); those are not masked."""
    letters = sum(1 for c in line.text if c.isalnum())
    return len(line.text) >= 1 and letters >= 0.7 * len(line.text.replace(" ", ""))


def mask(image, boxes, scale):
    height, width = image.shape
    kept = image.copy()
    for box in boxes:
        x0, y0 = max(int(box[0] / scale) - 1, 0), max(int(box[1] / scale) - 1, 0)
        x1, y1 = min(int(box[2] / scale) + 2, width), min(int(box[3] / scale) + 2, height)
        kept[y0:y1, x0:x1] = False
    return kept


def ink_regions(ink, scale, masked):
    """Boxes (points) of the connected regions of ink outside `masked` boxes, grown over cells."""
    import numpy

    height, width = ink.shape
    cell = max(int(round(CELL / scale)), 1)
    keep = mask(ink, masked, scale)
    rows, columns = height // cell, width // cell
    counts = keep[:rows * cell, :columns * cell].reshape(rows, cell, columns, cell).sum(axis=(1, 3))
    # A cell holds ink when a few pixels of it are dark; lone specks of the scan don't count.
    occupied = counts >= max(2, cell // 2)
    seen = numpy.zeros_like(occupied)
    regions = []
    for r, c in zip(*numpy.nonzero(occupied)):
        if seen[r, c]:
            continue
        seen[r, c] = True
        queue, members = deque([(r, c)]), []
        while queue:
            y, x = queue.popleft()
            members.append((y, x))
            # Neighbours up to three cells away: the strokes of a drawing stand a little apart.
            for dy in range(-3, 4):
                for dx in range(-3, 4):
                    ny, nx = y + dy, x + dx
                    if 0 <= ny < rows and 0 <= nx < columns and occupied[ny, nx] and not seen[ny, nx]:
                        seen[ny, nx] = True
                        queue.append((ny, nx))
        ys = [m[0] for m in members]
        xs = [m[1] for m in members]
        box = [min(xs) * cell * scale, min(ys) * cell * scale, (max(xs) + 1) * cell * scale, (max(ys) + 1) * cell * scale]
        regions.append((box, len(members)))
    return regions


def char_width(character):
    """A character's width in ems, as set in a book: full-width, half-width, or a space."""
    if character.isspace():
        return 0.3
    return 1.0 if is_wide(character) else 0.55


def ink_splitter(ink, scale):
    """Cuts recognised lines into cells where their ink stands apart by more than a character:
    recognition gives a table's row as one line, without the places of its words. The text is
    cut in proportion to the characters' widths, at the nearest space if one is close."""
    import numpy

    def split(lines):
        pieces = []
        for line in lines:
            x0, y0 = int(line.box[0] / scale), int(line.box[1] / scale)
            x1, y1 = int(line.box[2] / scale) + 1, int(line.box[3] / scale) + 1
            profile = ink[y0:y1, x0:x1].any(axis=0)
            columns = numpy.flatnonzero(profile)
            if len(columns) < 2 or len(line.text) < 2:
                pieces.append(line)
                continue
            least = max(int(1.0 * line.size / scale), 3)
            # A thin mark alone between two wide gaps is a rule the line crosses (read as "|").
            thin = max(int(1.5 / scale), 1)
            runs_of_ink = numpy.split(columns, numpy.flatnonzero(numpy.diff(columns) > 1) + 1)
            kept = [run for index, run in enumerate(runs_of_ink)
                    if not (len(run) <= thin and 0 < index < len(runs_of_ink) - 1
                            and run[0] - runs_of_ink[index - 1][-1] > least / 2
                            and runs_of_ink[index + 1][0] - run[-1] > least / 2)]
            columns = numpy.concatenate(kept)
            gaps = [(a, b) for a, b in zip(columns[:-1], columns[1:]) if b - a > least]
            if not gaps:
                pieces.append(line)
                continue
            widths = [char_width(c) for c in line.text]
            total = sum(widths)
            bounds = numpy.cumsum(widths) / total  # the end of each character, as a share of the line
            start_ink, end_ink = columns[0], columns[-1]
            cuts = []
            for a, b in gaps:
                share = ((a + b) / 2 - start_ink) / max(end_ink - start_ink, 1)
                cut = int(numpy.argmin(numpy.abs(bounds - share))) + 1
                near = [i for i in range(max(cut - 2, 1), min(cut + 3, len(line.text))) if line.text[i - 1].isspace()
                        or line.text[i].isspace()]
                if near:
                    cut = min(near, key=lambda i: abs(i - cut))
                cuts.append((cut, (x0 + a + 1) * scale, (x0 + b) * scale))
            previous, left = 0, line.box[0]
            for cut, right, next_left in cuts + [(len(line.text), line.box[2], None)]:
                text = line.text[previous:cut].strip(" |｜")
                if text:
                    piece = Line(text, [left, line.box[1], right, line.box[3]], line.size, line.bold, False,
                                 line.source)
                    piece.whole = line
                    pieces.append(piece)
                previous, left = cut, next_left
        return pieces

    return split


def looks_like_text(region, scale):
    """Whether the ink of a region stands in lines of type: two or more bands of rows with ink,
    blank rows between them, none taller than a large line of type. A drawing or a photograph
    holds taller stretches of ink."""
    import numpy

    rows = region.any(axis=1)
    bands, start = [], None
    for index, ink in enumerate(list(rows) + [False]):
        if ink and start is None:
            start = index
        elif not ink and start is not None:
            bands.append(index - start)
            start = None
    tall = 18 / scale
    return len(bands) >= 2 and max(bands) <= tall


def holds_ink(region):
    """Whether a shaded region holds ink of its own (the recognised lines masked), as a picture
    does and the next page showing through the paper doesn't."""
    return region.size > 0 and region.mean() >= PICTURE_INK


def find_scanned_floats(page, lines, page_no):
    """The tables and pictures of a scanned page from its image and its recognised lines (Line
    objects in points, top-left origin): (tables, pictures). Lines inside them are labelled as
    their cells or labels and no longer count as text."""
    ink, shaded, scale = page_ink(page)
    texty = [l.box for l in lines if is_text_line(l)]
    vertical = sum(len(l.text) for l in lines if l.vertical) > sum(len(l.text) for l in lines if not l.vertical)
    # Rules are looked for outside the text: the strokes of a line of glyphs run on like a rule.
    # The middle of each line is masked, so that a rule its box touches stays whole.
    cores = [[b[0], b[1] + 0.25 * (b[3] - b[1]), b[2], b[3] - 0.25 * (b[3] - b[1])] for b in texty]
    drawings = image_rules(mask(shaded, cores, scale), scale)
    rule_boxes = [[d["rect"].x0 - 1, d["rect"].y0 - 1, d["rect"].x1 + 1, d["rect"].y1 + 1] for d in drawings]
    consumed = set()
    horizontal = [l for l in lines if not l.vertical]
    # Cells are cut where the text's ink stands apart, the rules left out of it.
    tables = find_tables(page, horizontal, consumed, drawings, ink_splitter(mask(ink, rule_boxes, scale), scale))
    # A table holds text between its rules; bars and areas of ink in it make it a chart.
    bare = mask(shaded, texty + rule_boxes, scale)
    kept_tables = []
    for table in tables:
        x0, y0, x1, y1 = (int(v / scale) for v in table.box)
        region = bare[y0:y1, x0:x1]
        if region.size and region.mean() > 0.02:
            for line in horizontal:
                if line.label == "table_cell" and contains_point(table.box, line.centre):
                    line.label = "text"
            continue
        table.page_no = page_no
        table.source = "tesseract"
        kept_tables.append(table)
    tables = kept_tables
    table_rules = [rule_boxes[i] for i in consumed if any(intersects(rule_boxes[i], t.box, 2.0) for t in tables)]
    # Rules across most of the text width are a frame's or a table's, never a drawing's; so are
    # the vertical rules that meet their ends.
    wide = [b for b in rule_boxes if b[3] - b[1] <= 4 and b[2] - b[0] >= 0.65 * page.rect.width]
    ends = [b for b in rule_boxes if b[2] - b[0] <= 4 and any(
        min(abs((b[0] + b[2]) / 2 - w[0]), abs((b[0] + b[2]) / 2 - w[2])) <= 4 for w in wide)]
    masked = texty + [t.box for t in tables] + table_rules + wide + ends
    pictures = []
    area = page.rect.width * page.rect.height
    left_over = mask(shaded, masked, scale)
    bare_ink = mask(ink, masked, scale)
    for box, cells in ink_regions(shaded, scale, masked):
        width, height = box[2] - box[0], box[3] - box[1]
        # A drawing or a photograph: larger than a stamp, not a page-wide line of stray ink.
        if width < 40 or height < 30 or cells < 20 or width * height > 0.9 * area:
            continue
        if any(intersects(box, t.box) for t in tables):
            continue
        x0, y0, x1, y1 = (int(v / scale) for v in box)
        if looks_like_text(left_over[y0:y1, x0:x1], scale):
            continue  # lines of type the recognition did not read
        if vertical and looks_like_text(left_over[y0:y1, x0:x1].T, scale):
            continue  # columns of it on a vertical page (a contents page's leader dots)
        if not holds_ink(bare_ink[y0:y1, x0:x1]):
            continue  # the next page showing through
        if not texty and (shaded[y0:y1, x0:x1] & ~ink[y0:y1, x0:x1]).mean() < 1 / 6:
            # Nothing on the page was read: black on white may be type too large or too
            # sparse for the recognition (a title page); only a toned picture is surely one.
            continue
        picture = Block("picture", page_no, box, label="picture")
        picture.source = "tesseract"
        inside = [l for l in horizontal if l.label == "text" and contains_point(box, l.centre, 2.0)]
        for line in inside:
            line.label = "picture_text"
            picture.lines.append(line)
        take_labels(picture, horizontal)
        pictures.append(picture)
    # Regions that overlap after taking their labels are one picture, and so are regions side by
    # side on one band close together (boxes of a diagram whose arrows were read as a line).
    def together(a, b):
        if intersects(a, b, 2.0):
            return True
        overlap = min(a[3], b[3]) - max(a[1], b[1])
        return intersects(a, b, 30.0) and overlap >= 0.5 * min(a[3] - a[1], b[3] - b[1])

    merged = []
    for picture in sorted(pictures, key=lambda p: (p.box[1], p.box[0])):
        other = next((m for m in merged if together(m.box, picture.box)), None)
        if other is None:
            merged.append(picture)
        else:
            other.box = union([other.box, picture.box])
            other.lines.extend(picture.lines)
    return tables, merged
