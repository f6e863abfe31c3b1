"""Headings of recognised (scanned) pages. Recognition gives lines and their boxes but no font:
a heading is told by what a reader sees on the page, a short line of its own set in heavier ink
(a bold sans face beside a light serif body) or in larger type, often with a number such as
"1.2" or "第1章" in front. Typeset manuals set their headings only a little larger than the
body, so the weight of the ink counts as much as the size; some set them in a gothic face of
the body's weight and size, and then the section number ("2.1", "3.2.1") on a line of its own
with space above it is what tells them. Lines of a listing or a note in a ruled box, of a
drawing, a chart's tick labels and command lines are never headings, however heavy their ink."""

import re

from .common import is_wide
from .layout import SENTENCE_ENDS, is_caption_text, outermost_in_band

# A heading's number at the start of the line: "2", "2.1", "2.1.1", "第3章", "第2節", "Chapter 4".
NUMBERED_PATTERN = re.compile(
    r"^(?:(?P<number>[0-9０-９]{1,3}(?:[.．][0-9０-９]{1,3}){0,4})[.．]?\s*(?=[^\s0-9０-９.．,，、。)）:：/%])"
    r"|第\s*[0-9０-９一二三四五六七八九十百]+\s*[章節部編]|(?:Chapter|Section|Part)\s+[0-9IVX]+)")
# A section number of two parts or more ("2.1", "3.2.1 ") opening a line: set on a line of its
# own with space above, that is a heading whatever the face.
SUBSECTION_NUMBER = re.compile(r"^[0-9０-９]{1,3}(?:[.．][0-9０-９]{1,3}){1,4}[.．]?\s*(?=[^\s0-9０-９.．,，、。)）:：/%])")
# A vertical heading's number in kanji: "第一章", "一　草枕", "三".
VERTICAL_NUMBER = re.compile(r"^(?:第\s*[一二三四五六七八九十百〇]+\s*[章節部編話]|[一二三四五六七八九十]{1,3}[\s　])")
# A command line as a listing or a terminal shows it: a shell prompt in front, or a path or an
# address in it.
COMMAND_LINE = re.compile(r"^\s*[$#%>❯]\s*\S|://|(?:^|\s)[~.]?/[A-Za-z0-9_.-]+/")
# A diagram drawn in characters ("configure.ac --+-> autoreconf", "|--"): runs of dashes, arrows
# and joints no heading holds.
DIAGRAM_MARKS = re.compile(r"[-=_~+|>]{3,}|-+>|<-+|\+-|-\+")
# The share of its characters (its number aside) a heading holds in letters: a line that is
# mostly digits and marks is a chart's tick labels, a table's figures or stray ink.
LETTERS = 0.6
# How much darker than the page's body lines a bold line's ink is, and how much larger a line
# set in a plain weight must be.
BOLD_INK = 1.5
NUMBERED_BOLD_INK = 1.3
LARGER = 1.25
# A numbered line both a little heavier and a little larger than the body: a manual's bold
# heading a size up, which neither measure alone tells on a noisy scan (the browser-printed
# manuals' 12 pt bold headings over a 9.5 pt body measure 1.10–1.23 of the body's ink and
# 1.13–1.21 of its type on their grey and colour 300 dpi scans, in tests/data/scans/corpus;
# their body lines 0.8–1.0 of its type). Space above and a short line of its own are asked of
# it as of every heading.
NUMBERED_HEAVIER = 1.08
# A line read less surely than this and looking like a heading is read again at these scales
# of the page's recognition resolution.
SURE = 0.8
REREAD_SCALES = (0.75, 1.5)
# The share of a line's box that is ink above which the line stands on a dark ground: the text of
# a screenshot (light on a terminal's black) reads as very heavy type (on the colour scan of the
# browser-printed manual with screenshots its lines ink 0.52–0.99 of their boxes, the headings
# 0.18–0.34).
DARK_GROUND = 0.5
# The head and foot bands of a page (shares of its height) where running heads and folios stand.
HEAD_BAND = 0.13
FOOT_BAND = 0.87
# A running head that carries its folio after it, as a recto's does ("7.2. 品質維持の努力 99").
TRAILING_FOLIO = re.compile(r"\S\s+[0-9０-９]{1,4}$")
# A vertical heading column stands this much further from the column before it than the columns
# of a paragraph stand apart, and ends this many column widths short of the text's foot
# (the upLaTeX novel's first section heading stands 4.4 pitches from the chapter's title before
# it, and the chapter's title ends 6 widths short).
VERTICAL_SPACE = 1.3
VERTICAL_SHORT = 3.0
# A vertical heading column's type stands this much wider than the body columns' type, measured
# on the page image (column_type_widths): the boxes the engine gives columns spread past their
# characters by a third to a whole character, more for some columns than others, so that a
# heading set a size up measures no wider than the body by its box. The browser-printed story of
# tests/data/scans/vertical-story sets its chapter heads in 15 pt gothic over an 11 pt body: on
# its grey and colour scans the heads' boxes stood 0.7–1.2 times the body columns' (the median)
# and their type 1.38–1.54 times; the corpus's other vertical heads (tests/data/scans/corpus.json:
# a browser's 一 吾輩は猫である, an office suite's 2. 草枕) 1.41–1.5 and 1.7 times. The body
# columns' type stood 0.9–1.08 times the median, a paragraph's short last column 0.84–1.04.
VERTICAL_TYPE_LARGER = 1.25
# The ink of one character measured across a column: pieces of ink further apart than this (in
# points) are two things (the column and its neighbour's edge that the box took in); nearer, one
# character's strokes or its ruby beside it.
VERTICAL_INK_GAP = 1.5
# A page's title stands this much larger than its body (the size across its lines) above all its
# text (the browser-printed manual's title, 16 pt over a 9.5 pt body, reads 1.5–1.8 times its
# other lines on its scans; the office suite's vertical title 1.9 times its columns).
TITLE_LARGER = 1.4
# The fewest letters a sentence holds before its full stop (a title page's lines are no
# sentences; tests/data/scans/vertical-title's author column read across as "日。" is none).
SENTENCE_LEAST = 4
# On a title page of a few short lines, the line that opens it stands this much larger than each
# of the others (the upLaTeX novel's title page sets its title \Large over the author's \large,
# 1.2 times; their columns read 1.22 times as wide on its grey scan in tests/data/scans).
TITLE_PAGE_LARGER = 1.15
# A line of type is wider than it is tall by its characters: Latin letters stand about 0.4 of a
# line's box height wide, kana and kanji a full one. A box narrower than this share of its height
# per character is a speck or a piece of a character read as a line (the grey scan of the
# browser-printed Debian guide, page 11: the first kanji of a body line read apart as "さ尺",
# a box 7 pt wide and 21 pt tall, twice the body's height).
NARROWEST = 0.25
# A footnote opens with its mark, a bare number of one or two digits ("3班長の連絡先は…"), and stands
# at the foot of the page; a section's number there has two parts or more ("2.1"). On the colour
# scan of the office-suite handbook the footnote's box took in the folio below it and read 1.45
# times the body's height.
FOOTNOTE_MARK = re.compile(r"^[0-9０-９]{1,2}(?![0-9０-９.．])")
# A page's body measured from fewer lines than this is measured with its tables' cells too: a
# table's cells are set in the body's type (the browser-printed manual of tests/data/printed,
# chromium-tables, sets its cells in its 9.5 pt body; its page 3 holds only a heading, a caption
# and a table, whose lines a grey scan of it, tests/data/scans/scanned-headings/tables-grey-p3,
# reads as cells but for three it left beside the table). A cell joins when it holds CELL_LEAST
# characters or more, as a body line of a column is long, and no rule read as a bar, whose ink
# would count as the type's.
BODY_LEAST = 3
CELL_LEAST = 8
# A row of a line's band inked across this share of a piece's width, or a pixel column inked down
# this share of the band's height, is a rule (a table's or a frame's, an underline), not type: a
# kanji's longest stroke spans about two thirds of a piece a character and a half wide, and of a
# band a line and a half tall. On the grey scan of tables-grey-p3 (see BODY_LEAST) the body line
# over the table's last rule measured 14.3 pt with the rule, 8.5 pt without, the cells beside
# their bars 8.6-11.5 pt with them and 8.2-8.8 pt without; the body 8.0-8.2 pt.
RULE_SHARE = 0.85
# Rendering resolutions for measuring ink: enough to tell stroke weights apart, and type sizes.
INK_DPI = 100
TYPE_DPI = 150


def line_ink(page, lines):
    """For each line, the share of dark pixels in its box of the page image and the height of its
    type (None where unmeasured). The type is measured piece by piece along the line, so a line
    of a page scanned a little askew is not taken for a taller one."""
    try:
        import fitz
        import numpy
    except ImportError:
        return [(None, None)] * len(lines)
    def dark(dpi):
        pixmap = page.get_pixmap(dpi=dpi, colorspace=fitz.csGRAY)
        image = numpy.frombuffer(pixmap.samples, dtype=numpy.uint8).reshape(pixmap.height, pixmap.stride)
        return image[:, :pixmap.width] < 128, pixmap.width / page.rect.width, pixmap.height / page.rect.height

    def pixels(box, scale_x, scale_y):
        return (max(0, int(box[0] * scale_x)), max(0, int(box[1] * scale_y)),
                max(0, int(box[2] * scale_x + 0.999)), max(0, int(box[3] * scale_y + 0.999)))

    try:
        weight, weight_x, weight_y = dark(INK_DPI)
        image, scale_x, scale_y = dark(TYPE_DPI)
    except Exception:  # PyMuPDF raises its own error kinds on a broken page
        return [(None, None)] * len(lines)
    result = []
    for line in lines:
        x0, y0, x1, y1 = pixels(line.box, weight_x, weight_y)
        patch = weight[y0:y1, x0:x1]
        if not patch.size:
            result.append((None, None))
            continue
        x0, y0, x1, y1 = pixels(line.box, scale_x, scale_y)
        # The type's height: its ink from top to bottom in pieces a character or so wide, with a
        # margin above and below the box, the taller pieces counting (kana stand lower than kanji).
        margin = (y1 - y0) // 4
        band = image[max(0, y0 - margin):y1 + margin, x0:x1]
        # The rules beside and across the line (a table's, read with the margin) are left out.
        if band.size:
            band = band[:, band.mean(axis=0) < RULE_SHARE]
        step = max(4, int(1.5 * (y1 - y0)))
        heights = []
        for at in range(0, band.shape[1], step):
            piece = band[:, at:at + step]
            inked = piece.any(axis=1)
            if 2 * piece.shape[1] >= step:  # a narrow last piece's strokes span it
                inked &= piece.mean(axis=1) < RULE_SHARE
            rows = numpy.nonzero(inked)[0]
            if piece.mean() >= 0.05 and len(rows):
                heights.append(rows[-1] - rows[0] + 1)
        height = float(numpy.percentile(heights, 75)) / scale_y if heights else None
        result.append((float(patch.mean()), height))
    return result


def ruled_boxes(page, lines):
    """The rules of the page image outside its recognised lines (horizontal and vertical, boxes in
    points: the strokes of the type are no rules), or None where they cannot be measured."""
    try:
        from .scanned_figures import image_rules, mask, page_ink
    except ImportError:
        return None
    try:
        ink, shaded, scale = page_ink(page)
    except Exception:  # PyMuPDF raises its own error kinds on a broken page
        return None
    rules = [d["rect"] for d in image_rules(mask(shaded, [l.box for l in lines], scale), scale)]
    return [[r.x0, r.y0, r.x1, r.y1] for r in rules]


def in_ruled_box(line, rules):
    """Whether a line stands in a ruled box (a listing, a note): a vertical rule on each side of
    it across its middle, close to it on the left, and rules above and below it across it."""
    x0, y0, x1, y1 = line.box
    middle = (y0 + y1) / 2
    height = y1 - y0
    vertical = [r for r in rules if r[2] - r[0] <= 4 and r[1] <= middle + 0.5 * height and r[3] >= middle - 0.5 * height]
    left = any(x0 - 30 <= (r[0] + r[2]) / 2 <= x0 + 2 for r in vertical)
    right = any((r[0] + r[2]) / 2 >= x1 - 2 for r in vertical)
    if not (left and right):
        return False
    across = [r for r in rules if r[3] - r[1] <= 4 and r[0] <= x0 + 2 and r[2] >= min(x1, x0 + 40)]
    return any(r[3] <= middle for r in across) and any(r[1] >= middle for r in across)


def by_a_float(line, floats):
    """Whether a line stands inside a picture or a table, or beside one on its band (a label of
    a drawing that the picture's box left out)."""
    x0, y0, x1, y1 = line.box
    height = y1 - y0
    for box in floats:
        overlap = min(y1, box[3]) - max(y0, box[1])
        if overlap > 0.3 * height and x0 < box[2] + 3 * height and x1 > box[0] - 3 * height:
            return True
    return False


def mostly_letters(text):
    """Whether the text past its number is mostly letters (kana, kanji, Latin)."""
    match = NUMBERED_PATTERN.match(text)
    rest = text[match.end():] if match else text
    counted = [c for c in rest if not c.isspace()]
    return bool(counted) and sum(1 for c in counted if c.isalpha()) >= LETTERS * len(counted)


def surer_reading(page, line):
    """The line read again alone from the page image, a little smaller and larger than at the
    page's scale: (text, confidence) of the surest reading when it is sure and surer than the
    line's own, else None."""
    own = getattr(line, "confidence", None)
    if own is not None and own >= SURE:
        return None
    try:
        import fitz
    except ImportError:
        return None
    from .ocr import OCR_DPI, read_line_image

    margin = (line.box[3] - line.box[1]) / 3
    clip = fitz.Rect(line.box[0] - margin, line.box[1] - margin, line.box[2] + margin, line.box[3] + margin)
    clip &= page.rect
    best = None
    for scale in REREAD_SCALES:
        # The engine is told the resolution the line is drawn at: told another, it takes the
        # letters for larger or smaller than they are.
        dpi = round(OCR_DPI * scale)
        try:
            pixmap = page.get_pixmap(clip=clip, dpi=dpi, colorspace=fitz.csGRAY, alpha=False)
            pixels = pixmap.tobytes("pgm")
        except Exception:  # PyMuPDF raises its own error kinds on a broken page
            return None
        reading = read_line_image(pixels, dpi, f"page {page.number + 1}")
        if reading is not None and reading[0].strip() and (best is None or reading[1] > best[1]):
            best = reading
        if best is not None and best[1] >= SURE:
            break
    if best is None or best[1] < SURE or best[1] < (own or 0) + 0.1:
        return None
    return best[0].strip(), best[1]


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


def edit_distance(a, b):
    previous = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        current = [i]
        for j, y in enumerate(b, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (x != y)))
        previous = current
    return previous[-1]


def running_key(text):
    """A running head's text with its folio taken out and its spaces dropped (recognition spaces
    the same line differently from page to page), for finding it on other pages."""
    return re.sub(r"[0-9０-９]+", "#", "".join(text.split()).lower())


def mark_running_heads(pages):
    """Labels the running heads and folios of recognised pages page_header or page_footer.
    `pages` holds (page height, lines) pairs of every recognised page of the document. A
    horizontal line in the head (foot) band is one when its text, folio aside, stands in the same
    band of another page, or when it carries a folio after its text in the head band (a recto's
    running head is often the section's number and title, which the heading rules would take for
    a section of its own)."""
    banded = []
    for index, (height, lines) in enumerate(pages):
        for line in lines:
            if line.vertical or line.label != "text" or not height:
                continue
            band = line.centre[1] / height
            if band <= HEAD_BAND or band >= FOOT_BAND:
                banded.append((index, line, band <= HEAD_BAND, running_key(line.text)))
    for index, line, top, key in banded:
        letters = sum(1 for c in line.text if c.isalpha())
        # Read again on another page, within a fifth of its characters.
        repeated = len(key) >= 3 and letters >= 2 and any(
            other != index and other_top == top and edit_distance(key, other_key) <= len(key) / 5
            for other, _, other_top, other_key in banded)
        # A body line under the running head may end with a footnote's mark ("…望ましいです。 4"):
        # only the head band's outermost line carries the folio.
        folio = (top and letters >= 2 and TRAILING_FOLIO.search(line.text.strip()) is not None
                 and outermost_in_band(line, pages[index][1], True))
        if repeated or folio:
            line.label = "page_header" if top else "page_footer"


def heavier_and_larger(numbered, darker, type_height, body_type):
    """Whether a numbered line is set heavier and larger than the body, each by NUMBERED_HEAVIER."""
    return bool(numbered and darker and type_height and body_type and darker >= NUMBERED_HEAVIER
                and type_height >= NUMBERED_HEAVIER * body_type)


def too_narrow_for_its_text(box, count):
    """Whether a horizontal line's box is narrower than NARROWEST of its height for each of its
    `count` characters: no line of type, whatever was read in it."""
    return box[2] - box[0] < NARROWEST * count * (box[3] - box[1])


def footnote_at_foot(text, band):
    """Whether a line standing at `band` (its centre's share of the page's height) is a footnote:
    in the foot band, opened by a bare footnote mark."""
    return band >= FOOT_BAND and FOOTNOTE_MARK.match(text) is not None


def on_dark_ground(ink):
    """Whether a line's box is mostly ink: light type on a dark ground, as a screenshot shows."""
    return ink is not None and ink >= DARK_GROUND


def body_lines(lines, cells, floats):
    """The lines a page's body is measured by: its lines of 15 characters or more; on a page
    whose running text is mostly in its tables (fewer than BODY_LEAST such lines beside its
    floats), with the tables' cells of CELL_LEAST characters or more that hold no rule read as a
    bar. Empty where the page has too little body to tell a heading by: a page of a few lines
    and no float (a title page, a colophon) has a title, not headings."""
    body = [l for l in lines if characters(l.text) >= 15]
    if floats and len(body) < BODY_LEAST:
        body += [l for l in cells if characters(l.text) >= CELL_LEAST and "|" not in l.text]
    return body if len(body) >= (1 if floats else BODY_LEAST) else []


def mark_headings(page, lines, floats=(), cells=()):
    """Labels the heading lines of a recognised page "section_header". `lines` are the page's
    recognised lines (layout.Line, boxes in points); vertical lines are left as they are.
    `floats` are the boxes of the pictures and tables found on the page, `cells` the lines read
    in its tables' cells."""
    horizontal = [l for l in lines if not l.vertical and l.label == "text"]
    cells = [l for l in cells if not l.vertical]
    # A page whose body is a table may have no more than a heading and a caption beside it.
    if not horizontal or (len(horizontal) < 3 and not cells):
        return
    body = body_lines(horizontal, cells, floats)
    if not body:
        return
    measured = dict(zip(map(id, horizontal + cells), line_ink(page, horizontal + cells)))
    ink = {key: value[0] for key, value in measured.items()}
    type_height = {key: value[1] for key, value in measured.items()}
    body_ink = median(ink[id(l)] for l in body)
    body_height = median(l.box[3] - l.box[1] for l in body)
    body_type = median(type_height[id(l)] for l in body)
    right = sorted(l.box[2] for l in body)[(len(body) * 9) // 10]
    left = sorted(l.box[0] for l in body)[len(body) // 10]
    # The distance from one line of a paragraph to the next, measured below the lines that run on
    # to the column's right edge (their paragraph goes on): on a page of short paragraphs between
    # pictures the spaces around the pictures and headings outnumber the lines' own.
    ordered = sorted(horizontal, key=lambda l: l.centre[1])
    steps = [(a, b.centre[1] - a.centre[1]) for a, b in zip(ordered, ordered[1:])
             if 0.5 * body_height < b.centre[1] - a.centre[1] < 2.5 * body_height]
    pitch = median(step for a, step in steps if characters(a.text) >= 15 and a.box[2] >= right - 1.5 * body_height
                   ) or median(step for _, step in steps)
    rules = None
    for line in horizontal:
        text = line.text.strip()
        count = characters(text)
        if not 2 <= count <= 50 or text.endswith(SENTENCE_ENDS):
            continue
        height = line.box[3] - line.box[1]
        # A heading is set no smaller than the body: a box of less than half a body line's
        # height is no line of type (recognition's box collapsed, or a speck read as a line).
        if height < 0.5 * body_height or too_narrow_for_its_text(line.box, count):
            continue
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
        darker = ink[id(line)] is not None and body_ink and ink[id(line)] / body_ink
        # Kanji and kana fill their square, so the height of their ink is the type's size; Latin
        # letters rise and fall by their shapes (and braces reach past both).
        type_larger = bool(body_type and type_height[id(line)] and type_height[id(line)] >= LARGER * body_type)
        # Heavy type is often misread at the page's scale: a line that looks like a heading and
        # was read unsurely is read again alone, and the surer reading is kept.
        if (bool(darker) and darker >= NUMBERED_BOLD_INK) or type_larger:
            again = surer_reading(page, line)
            if again is not None:
                text, line.confidence = again
                count = characters(text)
                if not 2 <= count <= 50 or text.endswith(SENTENCE_ENDS):
                    continue
        numbered = NUMBERED_PATTERN.match(text) is not None
        # A page number is no heading, and in the head or foot band of the page only a numbered
        # line is (a running head is set bold or large as well).
        if sum(1 for c in text if c.isalpha()) < 2 or not mostly_letters(text):
            continue
        if COMMAND_LINE.search(text) or is_caption_text(text, recognised=True) or by_a_float(line, floats):
            continue
        # A bar is a table's rule read as a character: the line is a row of a table (its header
        # row, set bold, where the table was not found), no heading.
        if "|" in text:
            continue
        # The text of a screenshot and a diagram drawn in characters are none either.
        if on_dark_ground(ink[id(line)]) or DIAGRAM_MARKS.search(text):
            continue
        bold = bool(darker) and darker >= (NUMBERED_BOLD_INK if numbered else BOLD_INK)
        bold = bold or heavier_and_larger(numbered, darker, type_height[id(line)], body_type)
        larger = (body_height and height >= LARGER * body_height) or (
            type_larger and sum(1 for c in text if is_wide(c)) * 2 >= count)
        # In the head or foot band only a numbered line is, or a title set larger (the running
        # heads and folios there are set apart before, mark_running_heads).
        band = line.centre[1] / page.rect.height
        if footnote_at_foot(text, band):
            continue
        if not numbered and not HEAD_BAND < band < FOOT_BAND and not (larger and band > 0.5 * HEAD_BAND):
            continue
        if not (bold or (larger and (numbered or count <= 30)) or SUBSECTION_NUMBER.match(text)):
            continue
        # The title of a note and the lines of a listing are set bold in their ruled box.
        if rules is None:
            rules = ruled_boxes(page, lines) or []
        if in_ruled_box(line, rules):
            continue
        line.label = "section_header"
        line.text = with_number_apart(text)


def column_type_widths(page, columns):
    """For each vertical column, the width of its type on the page image in points (None where
    unmeasured): each character's ink across the column (the widest piece of ink of a run of
    rows that hold ink, pieces up to VERTICAL_INK_GAP apart taken as one), the wider characters
    counting (kana stand narrower than kanji, a comma narrower still). A character's ruby beside
    it widens that character only."""
    try:
        import fitz
        import numpy
    except ImportError:
        return [None] * len(columns)
    try:
        pixmap = page.get_pixmap(dpi=TYPE_DPI, colorspace=fitz.csGRAY)
    except Exception:  # PyMuPDF raises its own error kinds on a broken page
        return [None] * len(columns)
    image = numpy.frombuffer(pixmap.samples, dtype=numpy.uint8).reshape(pixmap.height, pixmap.stride)
    ink = image[:, :pixmap.width] < 128
    scale_x, scale_y = pixmap.width / page.rect.width, pixmap.height / page.rect.height
    gap = VERTICAL_INK_GAP * scale_x
    result = []
    for column in columns:
        x0, y0 = max(0, int(column.box[0] * scale_x)), max(0, int(column.box[1] * scale_y))
        x1, y1 = int(column.box[2] * scale_x + 0.999), int(column.box[3] * scale_y + 0.999)
        patch = ink[y0:y1, x0:x1]
        rows = patch.any(axis=1) if patch.size else numpy.zeros(0, dtype=bool)
        widths = []
        at = 0
        while at < len(rows):
            if not rows[at]:
                at += 1
                continue
            start = at
            while at < len(rows) and rows[at]:
                at += 1
            inked = numpy.nonzero(patch[start:at].any(axis=0))[0]
            # Runs of inked pixel columns, pieces within the gap joined.
            breaks = numpy.nonzero(numpy.diff(inked) > gap + 1)[0]
            starts = numpy.concatenate(([inked[0]], inked[breaks + 1]))
            ends = numpy.concatenate((inked[breaks], [inked[-1]]))
            widths.append(int((ends - starts).max()) + 1)
        result.append(float(numpy.percentile(widths, 75)) / scale_x if widths else None)
    return result


def set_larger_as_column(type_width, body_type):
    """Whether a column's type is VERTICAL_TYPE_LARGER times the body columns' type."""
    return bool(type_width and body_type and type_width >= VERTICAL_TYPE_LARGER * body_type)


def mark_vertical_headings(lines, page=None):
    """Labels the heading columns of a recognised vertical page "section_header": a short column
    of its own (ending well short of the text's foot, with no sentence end), set apart from the
    column before it by more space than a paragraph's columns, and numbered ("第一章", "1 黒との
    交際") or set larger than the body's columns, by its box or by its type on the page image
    (`page`, see set_larger_as_column); or, however long, a short text set much larger (a title).
    The last column of a paragraph ends short too, but follows the column before it closely; a
    column with ruby beside it is wider, but holds a sentence."""
    columns = sorted((l for l in lines if l.vertical and l.label == "text"), key=lambda l: -l.box[2])
    if len(columns) < 3:
        return
    type_width = dict(zip(map(id, columns), column_type_widths(page, columns) if page is not None
                          else [None] * len(columns)))
    body_type = median(type_width[id(l)] for l in columns if characters(l.text) >= 15)
    width = median(l.box[2] - l.box[0] for l in columns)
    foot = sorted(l.box[3] for l in columns)[(len(columns) * 3) // 4]
    pitch = median(a.centre[0] - b.centre[0] for a, b in zip(columns, columns[1:])
                   if 0.5 * width < a.centre[0] - b.centre[0] < 2.5 * width)
    if not width or not pitch:
        return
    for before, line in zip([None] + columns, columns):
        text = line.text.strip()
        count = characters(text)
        if not 2 <= count <= 40 or text.endswith(SENTENCE_ENDS) or not mostly_letters(text):
            continue
        if before is not None and before.centre[0] - line.centre[0] < VERTICAL_SPACE * pitch:
            continue
        # A title or chapter heading set much larger may run the text's length, centred.
        if count <= 24 and line.box[2] - line.box[0] >= TITLE_LARGER * width:
            line.label = "section_header"
            line.text = with_number_apart(text)
            continue
        if line.box[3] > foot - VERTICAL_SHORT * width:
            continue
        numbered = NUMBERED_PATTERN.match(text) is not None or VERTICAL_NUMBER.match(text) is not None
        if numbered or line.box[2] - line.box[0] >= LARGER * width or set_larger_as_column(
                type_width[id(line)], body_type):
            line.label = "section_header"
            line.text = with_number_apart(text)


def reads_as_sentence(text):
    """Whether a line ends a sentence: SENTENCE_LEAST letters or more before its full stop. A
    character or two and a stop is the horizontal engine's reading of a column of large type
    (the vertical title page's author read as "日。")."""
    text = text.strip()
    return text.endswith(("。", "．")) and sum(1 for c in text if c.isalpha()) >= SENTENCE_LEAST


def mark_scanned_title(lines, height):
    """Labels the title of a recognised first page "title": the line set largest (the size across
    it: a line's height, a column's width), TITLE_LARGER times the page's other lines, above
    (right of) the rest of its text. On a title page of a few short lines the title is its
    largest line wherever it stands; on a page of text it must open the page and already be
    told a heading. `lines` are the page's recognised lines with their labels, `height` the
    page's."""
    # A horizontal box narrower than its characters is no line of type, however tall (a table's
    # column of figures read across as one line, "| の| DD", 5 pt wide and 47 pt tall).
    candidates = [l for l in lines if l.label in ("text", "section_header") and l.text.strip() and (
        l.vertical or not too_narrow_for_its_text(l.box, characters(l.text)))]
    if len(candidates) < 2:
        return
    def across(line):
        return (line.box[2] - line.box[0]) if line.vertical else (line.box[3] - line.box[1])
    title_page = len(candidates) <= 10 and all(
        characters(l.text) <= 40 and not reads_as_sentence(l.text) for l in candidates)
    if title_page:
        top = max(candidates, key=across)
    else:
        # The heading that opens the page, the highest (on a vertical page the rightmost), with
        # nothing above it but what stands in the head margin (a folio, the next page showing
        # through, read as a line).
        headings = [l for l in candidates if l.label == "section_header"]
        if not headings:
            return
        top = min(headings, key=lambda l: -l.box[2] if l.vertical else l.box[1])
        if NUMBERED_PATTERN.match(top.text) or any(
                l.centre[1] > HEAD_BAND * height for l in candidates
                if l is not top and (l.box[0] >= top.box[2] if top.vertical else l.box[3] <= top.box[1])):
            return
    # A title is words: not a few marks and a stray kanji read off the paper's grain.
    if sum(1 for c in top.text if c.isalpha()) < 2 or not mostly_letters(top.text):
        return
    others = [across(l) for l in candidates if l is not top]
    if across(top) >= TITLE_LARGER * median(others) or opens_title_page(title_page, top, candidates, across):
        top.label = "title"


def opens_title_page(title_page, top, candidates, across):
    """Whether the largest line of a title page is its title though it stands out less than a
    page of text asks: it opens the page (nothing above it, on a vertical page nothing right of
    it) and is TITLE_PAGE_LARGER times every other line."""
    if not title_page:
        return False
    before = [l for l in candidates if l is not top and (l.centre[0] > top.box[2] if top.vertical
                                                          else l.centre[1] < top.box[1])]
    return not before and all(across(top) >= TITLE_PAGE_LARGER * across(l) for l in candidates if l is not top)
