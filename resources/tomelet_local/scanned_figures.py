"""Pictures and ruled tables of a page image: what the text layer's drawings give on a born-digital
page, found on a scan from its ink. The recognised lines are masked out; long thin runs of ink are
the rules of tables and boxes, and the ink left over, grouped into regions, is drawings and
photographs."""

import math
from collections import deque

from .common import is_wide
from .layout import (TABLE_CAPTION_PATTERN, Block, Line, contains_point, find_tables, intersects, is_caption_text,
                     take_labels, union)

# The page is looked at in grey at this resolution: enough for rules a point thick; a huge page
# at less, within this many pixels.
INK_DPI = 150
INK_PIXELS = 4_000_000
# Ink is this much darker than the paper; the light grey areas of a screenshot, this much.
INK_CONTRAST = 60
AREA_CONTRAST = 30
# Regions are grown over cells of this many points.
CELL = 6.0
# A vertical rule is a wall between a table's cells when it is at most WALL_WIDTH points wide;
# the ink within WALL_REACH points of its middle is the rule's (its box found is 0.8 points wide
# and masked a point on each side; turned 0.8°, a rule leans 0.2 points more over a line's
# height), and the text is cut at a space or at the rule read as a bar.
WALL_WIDTH = 2.5
WALL_REACH = 2.0
CELL_BREAKS = " \t|｜"
# A ruled table's rows may be shaded (a header row's background): shading is lighter than ink
# (AREA_CONTRAST, not INK_CONTRAST), and a rule along its edge runs into it in the shaded areas,
# one solid block with it that is no rule. On the colour 200 dpi scan of the browser-printed
# manual's table 4.1 (the scan corpus's chromium-tables, its page 3) the header row lies 33
# levels under the paper, and the rules over and under it were lost so: the table began a row
# lower and its header and first row were a picture. Rules are looked for in the ink as well,
# where they stand alone. Between a table's rules, bars of a chart are ink (the corpus's
# chart-tables page, its grey bars: 0.139–0.150 of its chart's pixels outside its lines and rules
# are ink, 0.143–0.155 shaded, in the three styles), while that header row is shaded (0.087 of
# the table's) and holds no ink at all (0.000): a table is a chart when TABLE_CHART_INK of the
# pixels between its rules and text are ink.
TABLE_CHART_INK = 0.02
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
# Whether ink stands in lines of type is looked at in strips this many points wide: on the office
# page of tests/data/scans/office-colour200, turned 0.8°, read by the document script alone (its
# body left unread), the rows of neighbouring lines climb 4.6 points across its 330-point body and
# ran together into bands 64 and 72 points tall, taken for one picture; across 40 points they
# climb half a point. A region is type when this share of its strips with ink look like it.
# Within a strip, a heading's descenders or a footnote's mark still joined two lines into a band
# 20–25 points tall in two of its five strips, a sixth of their rows or less; a screenshot's or a
# chart's strips are nearly all tall bands.
TEXT_STRIP = 40.0
TEXT_STRIP_SHARE = 0.7
TEXT_ROWS_SHARE = 0.75
# Type too large for the page's recognition: the 24-point title and the byline of the office
# handbook's colour scan at 200 dpi (tests/data/scans/large-title) over a 10.5-point
# body, which neither the engine alone nor the application read; their ink, bands of rows 22.5
# and 10.6 points tall, was taken for a picture and the book was named by its file. Ink black on
# the paper in LARGE_TYPE_BANDS bands of rows or fewer, none taller than LARGE_TYPE points (a
# chart's bars and a screenshot are taller), is read again band by band; it is lines of type,
# no picture, when every band of more than LARGE_TYPE_SPECK points reads surely (LARGE_TYPE_SURE,
# the confidence asked of a heading read again) and mostly in letters.
LARGE_TYPE = 60.0
LARGE_TYPE_BANDS = 4
LARGE_TYPE_SPECK = 6.0
LARGE_TYPE_SURE = 0.8
# A ruled table whose cells recognition left unread (the handbook's table on its grey 300 dpi
# scan: no line of it was read, and its ink was a picture): horizontal rules of one span, at
# least GRID_ROWS of them, crossed by at least GRID_COLUMNS vertical rules that run over
# GRID_REACH of the rows between them, make cells read again band by band as large type is; a
# table when the cells read make one (the boxes of scanned-figures-ja's flow diagram make a grid
# of three columns too, but no table of their labels).
GRID_ROWS = 2
GRID_COLUMNS = 3
GRID_REACH = 0.8
# A light screenshot (a window's grey ground and bars around white panes, on a reader's scan of a
# browser-printed guide, tests/data/scans/light-screenshot) has no ink of its own beyond its lines
# of type: it shows as an area a little darker than the paper with straight sharp edges. Its tone
# is measured over cells of PANEL_CELL points (their median, so the strokes of type don't count)
# against the paper fitted as a smooth surface of degree PANEL_PAPER_DEGREE (the slow wave of a
# scanner's uneven light is no area). Measured on the guide's page 15 and the scan corpus: the
# screenshot 12.9 levels darker (colour 200 dpi) and 13.1 (grey 300 dpi); the fitted paper's cells
# scatter by σ 0.8–3.7; the next page's dark screenshots and tables showing through 9–19, as dark
# as a screenshot, so the tone alone tells nothing: such an area is a picture only where none of
# the page's lines run across its edges (body lines run on over what shows through) and a
# figure's caption stands within PANEL_CAPTION_GAP points under or over it (a shaded listing has
# none). Smaller than PANEL_LEAST points is no window.
PANEL_CELL = 3.0
PANEL_PAPER_DEGREE = 3
PANEL_CONTRAST = 7.0
PANEL_LEAST = (60.0, 40.0)
PANEL_CAPTION_GAP = 18.0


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


def page_gray(page):
    """The page image in grey, its paper evened out, and the points a pixel measures."""
    import fitz
    import numpy

    zoom = min(INK_DPI / 72.0, math.sqrt(INK_PIXELS / max(page.rect.width * page.rect.height, 1.0)))
    pixmap = page.get_pixmap(matrix=fitz.Matrix(zoom, zoom), colorspace=fitz.csGRAY, alpha=False)
    gray = numpy.frombuffer(pixmap.samples, dtype=numpy.uint8).reshape(pixmap.height, pixmap.width)
    # Only the page images of scans are looked at here.
    return even_paper(gray), page.rect.width / pixmap.width


def ink_of(gray):
    """Boolean arrays of ink and of shaded areas (lighter ink included) of an evened page."""
    import numpy

    paper = int(numpy.percentile(gray, 90))
    return gray < max(paper - INK_CONTRAST, 40), gray < max(paper - AREA_CONTRAST, 40)


def page_ink(page):
    """The page in grey as boolean arrays of ink and of shaded areas (lighter ink included),
    and the points a pixel measures."""
    gray, scale = page_gray(page)
    return (*ink_of(gray), scale)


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


def shaded_and_ink_rules(shaded, ink, scale):
    """The rules (image_rules) of the shaded areas, and those of the ink that none of them
    covers: a rule along the edge of a shaded row runs into the row in the shaded areas."""
    found = image_rules(shaded, scale)

    def covered(rule):
        return any(r.x0 - 2 <= rule.x0 and rule.x1 <= r.x1 + 2 and r.y0 - 2 <= rule.y0 and rule.y1 <= r.y1 + 2
                   for r in (d["rect"] for d in found))

    return found + [d for d in image_rules(ink, scale) if not covered(d["rect"])]


def is_chart_between_rules(region):
    """Whether a ruled table's region (its text and rules masked, a boolean array of ink) holds
    a chart's bars: TABLE_CHART_INK of it ink. A shaded row is no ink."""
    return region.size > 0 and region.mean() > TABLE_CHART_INK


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
    # Neighbours up to three cells away join: the strokes of a drawing stand a little apart.
    return [([x0 * cell * scale, y0 * cell * scale, x1 * cell * scale, y1 * cell * scale], count)
            for (x0, y0, x1, y1), count in cell_regions(occupied, 3)]


# Half-width characters a proportional face sets about as narrow as a space: counted as wide as
# a letter, a cell of options cut from a row by its share of the row's ink ended too soon (the
# corpus's chromium-tables scans: "-U, --" cut after "-U,", "ログイン名" after "ログイン").
NARROW_CHARACTERS = set("-,.:;'|!()[]iIl1")


def char_width(character):
    """A character's width in ems, as set in a book: full-width, half-width, narrow (a hyphen,
    a colon, an "l"), or a space."""
    if character.isspace() or character in NARROW_CHARACTERS:
        return 0.3
    return 1.0 if is_wide(character) else 0.55


def ink_splitter(ink, scale, walls=()):
    """Cuts recognised lines into cells where their ink stands apart by more than a character,
    or where a vertical rule (one of `walls`, boxes in points) crosses them: recognition gives a
    table's row as one line, without the places of its words, and a ruled grid's cells that fit
    their text stand only their padding apart, less than a character of a line whose box an
    underline or the page's skew made tall. The text is cut in proportion to the characters'
    widths, at the nearest space or rule read as "|" if one is close."""
    import numpy

    def split(lines):
        pieces = []
        for line in lines:
            x0, y0 = int(line.box[0] / scale), int(line.box[1] / scale)
            x1, y1 = int(line.box[2] / scale) + 1, int(line.box[3] / scale) + 1
            profile = ink[y0:y1, x0:x1].any(axis=0)
            # A rule crossing the line: what is left of its ink after masking (a rule of a
            # page turned askew leans out of its box) is no cell's.
            crossing = [(b[0] + b[2]) / 2 / scale - x0 for b in walls if b[2] - b[0] <= WALL_WIDTH
                        and b[1] < line.box[3] and b[3] > line.box[1]
                        and line.box[0] < (b[0] + b[2]) / 2 < line.box[2]]
            reach = WALL_REACH / scale
            for x in crossing:
                profile[max(int(x - reach), 0):max(int(x + reach) + 1, 0)] = False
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
            gaps = [(a, b) for a, b in zip(columns[:-1], columns[1:])
                    if b - a > least or any(a < x < b for x in crossing)]
            if not gaps:
                pieces.append(line)
                continue
            widths = [char_width(c) for c in line.text]
            total = sum(widths)
            bounds = numpy.cumsum(widths) / total  # the end of each character, as a share of the line
            start_ink, end_ink = columns[0], columns[-1]
            # The characters stand on the ink, not in the gaps between cells (a short cell's
            # gap to the next may be wider than its text).
            inked = max(end_ink - start_ink - sum(b - a for a, b in gaps), 1)
            cuts = []
            for index, (a, b) in enumerate(gaps):
                share = (a - start_ink - sum(d - c for c, d in gaps[:index])) / inked
                cut = int(numpy.argmin(numpy.abs(bounds - share))) + 1
                # Each cell keeps a character at least: the cut after a short cell ("99") may
                # fall on the break before it.
                last = cuts[-1][0] + 2 if cuts else 1
                near = [i for i in range(max(cut - 2, last), min(cut + 3, len(line.text)))
                        if line.text[i - 1] in CELL_BREAKS or line.text[i] in CELL_BREAKS]
                if near:
                    cut = min(near, key=lambda i: abs(i - cut))
                elif cuts and cut < last:
                    cut = min(last, len(line.text))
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
    """Whether the ink of a region stands in lines of type: in most of its strips TEXT_STRIP
    points wide (TEXT_STRIP_SHARE of those holding ink), two or more bands of rows with ink,
    blank rows between them, nearly all (TEXT_ROWS_SHARE of the rows with ink) in bands no
    taller than a large line of type. A drawing or a photograph holds taller stretches of ink.
    Strips, as a page scanned askew lets the rows of one line climb into the next one's across
    the whole width of a body; nearly all, as a footnote's mark or a heading's descenders still
    join two lines here and there."""
    import numpy

    width = max(int(round(TEXT_STRIP / scale)), 1)
    starts = list(range(0, region.shape[1], width))
    # A strip narrower than half goes with the one before it.
    if len(starts) > 1 and region.shape[1] - starts[-1] < width / 2:
        starts.pop()
    ends = starts[1:] + [region.shape[1]]
    tall = 18 / scale
    inked = typeset = 0
    for start, end in zip(starts, ends):
        rows = region[:, start:end].any(axis=1)
        if not rows.any():
            continue
        inked += 1
        # The lengths of the runs of rows with ink.
        edges = numpy.flatnonzero(numpy.diff(numpy.concatenate(([0], rows.astype(numpy.int8), [0]))))
        bands = edges[1::2] - edges[::2]
        typeset += len(bands) >= 2 and bands[bands <= tall].sum() >= TEXT_ROWS_SHARE * bands.sum()
    return inked > 0 and typeset >= TEXT_STRIP_SHARE * inked


def holds_ink(region):
    """Whether a shaded region holds ink of its own (the recognised lines masked), as a picture
    does and the next page showing through the paper doesn't."""
    return region.size > 0 and region.mean() >= PICTURE_INK


def toned_areas(gray, scale):
    """Boxes (points) of the areas of an evened page that are evenly PANEL_CONTRAST darker than
    its paper, the paper fitted as a smooth surface over the cells' tones (cells far from it
    left out of the fit, again and again), and none touching the page's edge (the shadow and
    the fill of a page turned askew lie there)."""
    import numpy

    cell = max(int(round(PANEL_CELL / scale)), 2)
    rows, columns = gray.shape[0] // cell, gray.shape[1] // cell
    if rows < 4 or columns < 4:
        return []
    blocks = gray[:rows * cell, :columns * cell].reshape(rows, cell, columns, cell).transpose(0, 2, 1, 3)
    tone = numpy.median(blocks.reshape(rows, columns, cell * cell), axis=2).astype(numpy.float64)
    y, x = numpy.mgrid[0:rows, 0:columns]
    y, x = y.ravel() / rows, x.ravel() / columns
    terms = numpy.stack([x ** i * y ** j for i in range(PANEL_PAPER_DEGREE + 1)
                         for j in range(PANEL_PAPER_DEGREE + 1 - i)], axis=1)
    values = tone.ravel()
    # The fit starts from the cells near the page's usual tone: a dark screenshot is no paper.
    keep = numpy.abs(values - numpy.median(values)) < 20
    fitted = numpy.full(values.shape, numpy.median(values))
    for _ in range(5):
        if keep.sum() < terms.shape[1] * 4:
            break
        coefficients = numpy.linalg.lstsq(terms[keep], values[keep], rcond=None)[0]
        fitted = terms @ coefficients
        spread = float(numpy.std((fitted - values)[keep]))
        keep = numpy.abs(fitted - values) < max(2.5 * spread, 3.0)
    darker = (fitted - values).reshape(rows, columns) >= PANEL_CONTRAST
    boxes = []
    for box, cells in cell_regions(darker, 1):
        if box[0] == 0 or box[1] == 0 or box[2] == columns or box[3] == rows:
            continue
        boxes.append([v * cell * scale for v in box])
    return boxes


def cell_regions(occupied, reach):
    """[(box in cells (x0, y0, x1, y1), cell count)] of the connected regions of True cells, a
    cell joining those up to `reach` cells away."""
    import numpy

    rows, columns = occupied.shape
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
            for dy in range(-reach, reach + 1):
                for dx in range(-reach, reach + 1):
                    ny, nx = y + dy, x + dx
                    if 0 <= ny < rows and 0 <= nx < columns and occupied[ny, nx] and not seen[ny, nx]:
                        seen[ny, nx] = True
                        queue.append((ny, nx))
        ys = [m[0] for m in members]
        xs = [m[1] for m in members]
        regions.append(([min(xs), min(ys), max(xs) + 1, max(ys) + 1], len(members)))
    return regions


def is_captioned_panel(box, lines):
    """Whether a toned area is a light screenshot: at least PANEL_LEAST, none of the page's
    horizontal lines running across its edges, and a figure's caption under or over it, beside
    it within PANEL_CAPTION_GAP points and overlapping its width. The next page showing through
    fails on the lines of the body over it; a shaded listing or note, on the caption."""
    if box[2] - box[0] < PANEL_LEAST[0] or box[3] - box[1] < PANEL_LEAST[1]:
        return False
    captioned = False
    for line in lines:
        if line.vertical:
            continue
        x0, y0, x1, y1 = line.box
        across = min(x1, box[2]) - max(x0, box[0])
        down = min(y1, box[3]) - max(y0, box[1])
        if across > 0 and down > 0:
            # Inside but for a character's width or half its height.
            slack = max(y1 - y0, 4.0)
            if x0 < box[0] - slack or x1 > box[2] + slack or down < 0.5 * (y1 - y0):
                return False
        elif across > 0.3 * min(x1 - x0, box[2] - box[0]) and (
                0 <= y0 - box[3] <= PANEL_CAPTION_GAP or 0 <= box[1] - y1 <= PANEL_CAPTION_GAP):
            captioned |= is_figure_caption(line)
    return captioned


def is_figure_caption(line):
    """Whether a recognised line opens a figure's caption, not a table's."""
    text = line.text.strip()
    return is_caption_text(text, recognised=True) and TABLE_CAPTION_PATTERN.match(text) is None


def type_bands(region, scale):
    """[(top, bottom)] in pixels of the region's bands of rows with ink, specks under
    LARGE_TYPE_SPECK points left out, when there are at most LARGE_TYPE_BANDS and none is taller
    than LARGE_TYPE points; else None."""
    import numpy

    rows = region.any(axis=1)
    edges = numpy.flatnonzero(numpy.diff(numpy.concatenate(([0], rows.astype(numpy.int8), [0]))))
    bands = [(int(a), int(b)) for a, b in zip(edges[::2], edges[1::2]) if (b - a) * scale > LARGE_TYPE_SPECK]
    if not bands or len(bands) > LARGE_TYPE_BANDS or any((b - a) * scale > LARGE_TYPE for a, b in bands):
        return None
    return bands


def band_of_type(ink, top, bottom, left, above, scale):
    """The box (points) of the ink in rows [top, bottom) of `ink`, an image of `scale` points a
    pixel whose corner stands at (`left`, `above`) on the page."""
    columns = ink[top:bottom].any(axis=0).nonzero()[0]
    return [left + columns[0] * scale, above + top * scale, left + (columns[-1] + 1) * scale, above + bottom * scale]


def read_band_of_type(page, band):
    """(drawn, reading): `band` (points) with a third of its height around it, drawn at OCR_DPI
    and read as one line (read_line_image's (text, confidence), or None); drawn is False when
    the page would not draw."""
    import fitz

    from .ocr import OCR_DPI, read_line_image

    margin = (band[3] - band[1]) / 3
    clip = fitz.Rect(band[0] - margin, band[1] - margin, band[2] + margin, band[3] + margin) & page.rect
    try:
        pixels = page.get_pixmap(clip=clip, dpi=OCR_DPI, colorspace=fitz.csGRAY, alpha=False).tobytes("pgm")
    except Exception:  # PyMuPDF raises its own error kinds on a broken page
        return False, None
    return True, read_line_image(pixels, OCR_DPI, f"page {page.number + 1}")


def large_type_lines(page, region, box, scale):
    """The lines of type of a region of black ink that recognition left unread (type_bands), each
    band read again alone, as Line objects in points; None when it isn't type or a band doesn't
    read surely in letters."""
    from .scanheadings import mostly_letters

    bands = type_bands(region, scale)
    if bands is None:
        return None
    found = []
    for top, bottom in bands:
        band = band_of_type(region, top, bottom, box[0], box[1], scale)
        drawn, reading = read_band_of_type(page, band)
        if not drawn:
            return None
        if reading is None:
            return None
        text, confidence = reading[0].strip(), reading[1]
        if confidence < LARGE_TYPE_SURE or sum(1 for c in text if c.isalpha()) < 2 or not mostly_letters(text):
            return None
        line = Line(text, band, band[3] - band[1], False, False, "tesseract")
        line.confidence = confidence
        line.paragraph = ("large type", page.number, top)
        found.append(line)
    return found


def ruled_grid(box, drawings):
    """(xs, ys) of the ruled grid over `box` (points), the middles of its vertical and
    horizontal rules, when its rules make one (GRID_ROWS, GRID_COLUMNS, GRID_REACH); else None."""
    rules = [d["rect"] for d in drawings]
    across = [r for r in rules if r.height <= 2.5 and r.width >= 40 and intersects(box, [r.x0, r.y0, r.x1, r.y1], 2.0)]
    for first in sorted(across, key=lambda r: -r.width):
        same = sorted({round((r.y0 + r.y1) / 2, 1) for r in rules if r.height <= 2.5
                       and abs(r.x0 - first.x0) <= 4 and abs(r.x1 - first.x1) <= 4})
        # Rules a pixel or two apart (a double rule, a rule found twice) are one.
        same = [y for i, y in enumerate(same) if i == 0 or y - same[i - 1] > 3]
        if len(same) < GRID_ROWS:
            continue
        top, bottom = same[0], same[-1]
        least = min(b - a for a, b in zip(same, same[1:]))
        xs = sorted({round((r.x0 + r.x1) / 2, 1) for r in rules if r.width <= 2.5
                     and first.x0 - 4 <= (r.x0 + r.x1) / 2 <= first.x1 + 4
                     and min(r.y1, bottom) - max(r.y0, top) >= GRID_REACH * least})
        xs = [x for i, x in enumerate(xs) if i == 0 or x - xs[i - 1] > 3]
        if len(xs) >= GRID_COLUMNS:
            return xs, same
    return None


def grid_cell_lines(page, ink, scale, grid):
    """The lines of the cells of a ruled grid (ruled_grid) read again band by band, as Line
    objects in points; the bands that don't read surely in letters or figures are left out."""
    xs, ys = grid
    rule = 2.0
    found = []
    for top, bottom in zip(ys, ys[1:]):
        for left, right in zip(xs, xs[1:]):
            x0, y0 = int((left + rule) / scale), int((top + rule) / scale)
            x1, y1 = int((right - rule) / scale), int((bottom - rule) / scale)
            if x1 <= x0 or y1 <= y0:
                continue
            cell = ink[y0:y1, x0:x1]
            bands = type_bands(cell, scale) if cell.any() else None
            for band_top, band_bottom in bands or []:
                band = band_of_type(cell, band_top, band_bottom, x0 * scale, y0 * scale, scale)
                drawn, reading = read_band_of_type(page, band)
                if not drawn:
                    return found
                if reading is None or reading[1] < LARGE_TYPE_SURE or not any(c.isalnum() for c in reading[0]):
                    continue
                line = Line(reading[0].strip(), band, band[3] - band[1], False, False, "tesseract")
                line.confidence = reading[1]
                line.paragraph = ("ruled cell", page.number, round(band[1]), round(band[0]))
                found.append(line)
    return found


def insert_in_reading_order(lines, line):
    """Puts a horizontal line read again among a page's lines: before the first horizontal one
    that starts below it."""
    after = next((i for i, l in enumerate(lines) if not l.vertical and l.box[1] > line.box[1]), len(lines))
    lines.insert(after, line)


def find_scanned_floats(page, lines, page_no):
    """The tables and pictures of a scanned page from its image and its recognised lines (Line
    objects in points, top-left origin): (tables, pictures). Lines inside them are labelled as
    their cells or labels and no longer count as text."""
    gray, scale = page_gray(page)
    ink, shaded = ink_of(gray)
    texty = [l.box for l in lines if is_text_line(l)]
    vertical = sum(len(l.text) for l in lines if l.vertical) > sum(len(l.text) for l in lines if not l.vertical)
    # Rules are looked for outside the text: the strokes of a line of glyphs run on like a rule.
    # The middle of each line is masked, so that a rule its box touches stays whole.
    cores = [[b[0], b[1] + 0.25 * (b[3] - b[1]), b[2], b[3] - 0.25 * (b[3] - b[1])] for b in texty]
    drawings = shaded_and_ink_rules(mask(shaded, cores, scale), mask(ink, cores, scale), scale)
    rule_boxes = [[d["rect"].x0 - 1, d["rect"].y0 - 1, d["rect"].x1 + 1, d["rect"].y1 + 1] for d in drawings]
    consumed = set()
    horizontal = [l for l in lines if not l.vertical]
    # Cells are cut where the text's ink stands apart, the rules left out of it.
    walls = [[r.x0, r.y0, r.x1, r.y1] for r in (d["rect"] for d in drawings) if r.height > r.width]
    tables = find_tables(page, horizontal, consumed, drawings,
                         ink_splitter(mask(ink, rule_boxes, scale), scale, walls))
    # A table holds text between its rules; bars and areas of ink in it make it a chart.
    bare = mask(ink, texty + rule_boxes, scale)
    kept_tables = []
    for table in tables:
        x0, y0, x1, y1 = (int(v / scale) for v in table.box)
        if is_chart_between_rules(bare[y0:y1, x0:x1]):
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
        black = (shaded[y0:y1, x0:x1] & ~ink[y0:y1, x0:x1]).mean() < 1 / 6
        if not texty and black:
            # Nothing on the page was read: black on white may be type too large or too
            # sparse for the recognition (a title page); only a toned picture is surely one.
            continue
        grid = ruled_grid(box, drawings) if black else None
        if grid is not None:
            # A ruled table recognition left unread: its cells read again, it is a table when
            # they make one (a diagram's boxes make none, and stay a picture). Each line read is
            # one cell's already: the cells' glyph strokes are among the page's short rules
            # here, and cutting lines at the ink between them would cut glyphs.
            read = grid_cell_lines(page, mask(ink, rule_boxes, scale), scale, grid)
            found = find_tables(page, read, consumed, drawings, lambda inside: list(inside)) if read else []
            if found:
                for table in found:
                    table.page_no = page_no
                    table.source = "tesseract"
                    tables.append(table)
                for line in read:
                    insert_in_reading_order(lines, line)
                continue
        if black:
            read = large_type_lines(page, bare_ink[y0:y1, x0:x1], [x0 * scale, y0 * scale, x1 * scale, y1 * scale],
                                    scale)
            if read:
                # In reading order among the page's lines: before the first that starts below.
                for line in read:
                    insert_in_reading_order(lines, line)
                    insert_in_reading_order(horizontal, line)
                continue
        picture = Block("picture", page_no, box, label="picture")
        picture.source = "tesseract"
        inside = [l for l in horizontal if l.label == "text" and contains_point(box, l.centre, 2.0)]
        for line in inside:
            line.label = "picture_text"
            picture.lines.append(line)
        take_labels(picture, horizontal)
        pictures.append(picture)
    # Light screenshots: toned areas the ink above could not tell from the paper, looked for
    # only on a page with a figure's caption (a tenth of a second a page).
    captioned = any(is_figure_caption(l) for l in horizontal)
    for box in toned_areas(gray, scale) if captioned else []:
        if any(intersects(box, f.box) for f in tables + pictures) or not is_captioned_panel(box, horizontal):
            continue
        picture = Block("picture", page_no, box, label="picture")
        picture.source = "tesseract"
        for line in horizontal:
            if line.label == "text" and contains_point(box, line.centre, 2.0):
                line.label = "picture_text"
                picture.lines.append(line)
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
