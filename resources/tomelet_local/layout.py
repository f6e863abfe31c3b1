"""Layout heuristics of the stand-in converter: lines of a page become paragraphs, headings,
list items, captions, furniture, tables and pictures."""

import bisect
import re

from .common import join_pieces
from .drawings import background_fills, clipped_boxes
from .glyphcolumns import COLUMN_PARAMS, column_space, reads_in_columns, sideways_glyph_box, upright_glyph_box
from .textlayer import (REPLACEMENT, join_vertical_glyphs, majority_face, mend_replacements,
                        narrow_count, script_sizes, unified_characters, wide_count, without_controls)

# A caption starts with a label and its number, perhaps in brackets ("図1 …", "【表 2-1】…",
# "Figure 2.1 …"); the number may stand apart from the label by a space or a full-width space.
CAPTION_PATTERN = re.compile(
    r"^[【\[［(（〔]?\s*(図|表|写真|グラフ|Figure|Fig\.?|Table|Chart|Photo)\s*[0-9０-９IVXivx]+"
    r"([.．\-－‐‑‒–][0-9０-９]+)?(\s|[:：.．】\]］)）〕]|$)")
# Recognition often drops the space after the number ("図5インストーラ…"): on a scanned page a
# Japanese title may follow the number at once.
RECOGNISED_CAPTION_PATTERN = re.compile(
    r"^[【\[［(（〔]?\s*(図|表|写真|グラフ)\s*[0-9０-９]+([.．\-－‐‑‒–][0-9０-９]+)?[\u3040-\u30ff\u3400-\u9fff]")
TABLE_CAPTION_PATTERN = re.compile(r"^[【\[［(（〔]?\s*(表|Table)")
# A label and number that a sentence goes on from ("図 3 は…", "図1に示すように", "Figure 2 shows"):
# a reference in the text, never a caption. A Latin word goes on a sentence only after a Latin
# label: after a Japanese one it begins the caption's title ("表 2.1 passwd のオプション").
SENTENCE_AFTER_LABEL = re.compile(
    r"^[【\[［(（〔]?\s*(?:(?:図|表|写真|グラフ)\s*[0-9０-９IVXivx]+([.．\-－‐‑‒–][0-9０-９]+)?\s*"
    r"(から|まで|より|[はがにのをでともへや、。，．,])|"
    r"(?:Figure|Fig\.?|Table|Chart|Photo)\s*[0-9０-９IVXivx]+([.．\-－‐‑‒–][0-9０-９]+)?\s*"
    r"(から|まで|より|[はがにのをでともへや、。，．,]|[a-z]{2,}\b))")
# Only the label and number: the title is a piece of its own on the same baseline.
CAPTION_LABEL_ONLY = re.compile(
    r"^[【\[［(（〔]?\s*(図|表|写真|グラフ|Figure|Fig\.?|Table|Chart|Photo)\s*[0-9０-９IVXivx]+"
    r"([.．\-－‐‑‒–][0-9０-９]+)?\s*[】\]］)）〕:：.．]?$")


def is_caption_text(text, recognised=False):
    """Whether a line opens a caption: a label and number, not a sentence about a figure.
    `recognised`: the line was read off a page image, where the space after the number may be
    lost."""
    opens = CAPTION_PATTERN.match(text) is not None or (
        recognised and RECOGNISED_CAPTION_PATTERN.match(text) is not None)
    return opens and SENTENCE_AFTER_LABEL.match(text) is None
# A list entry starts with a bullet, or a number that is not the start of a section number
# ("5.1 Results") or of a decimal; a hyphen or asterisk counts only with a space behind it.
LIST_PATTERN = re.compile(
    r"^(?P<marker>[・•·●○■□◆◇▪‣◦►➢❖✓]|[\-–*](?=\s)|\(?[0-9０-９]{1,3}[.)．）](?![0-9０-９])|[①-⑳])\s*"
    r"(?P<rest>\S.*)$")
BULLET_ONLY_PATTERN = re.compile(r"^[・•·●○■□◆◇▪‣◦►➢❖✓\-–*\ufffd\uf000-\uf0ff]$")
# A printed page number: arabic or roman, perhaps between dashes or brackets.
PAGE_NUMBER_PATTERN = re.compile(
    r"^[\-–—(（\[]?\s*(?:page\s*)?(?:[0-9０-９]{1,4}|[ivxlcdm]{1,7})\s*[\-–—)）\]]?$", re.IGNORECASE)
FOOTNOTE_PATTERN = re.compile(r"^(\*|※|†|‡|注[0-9０-９]*|\(?[0-9０-９]{1,2}\))")
SUBSECTION_PATTERN = re.compile(r"^([0-9０-９]+(?:[.．][0-9０-９]+)+)\s")
SECTION_PATTERN = re.compile(r"^第\s*[0-9０-９一二三四五六七八九十百]+\s*節")
# A heading's number standing alone: "2.1", "3.", "第2章", "Chapter 4", "IV".
NUMBER_ONLY_PATTERN = re.compile(
    r"^(?:[0-9０-９]{1,3}(?:[.．][0-9０-９]{1,3})*[.．]?|第\s*[0-9０-９一二三四五六七八九十百]+\s*[章節部編]"
    r"|(?:Chapter|Section|Part)\s+[0-9IVX]+|[IVX]{1,5}[.．]?)$")
# A contents entry: leader dots (or a run of them) before a page number at the line's end.
CONTENTS_ENTRY_PATTERN = re.compile(r"(?:[.．・…‥](?:\s*[.．・…‥]){2,}|…|‥)\s*(?:[0-9０-９]{1,4}|[ivxlcdm]{1,7})$",
                                    re.IGNORECASE)
# A reading in kana, as ruby is set.
KANA_PATTERN = re.compile(r"^[\u3041-\u309f\u30a0-\u30ff\u31f0-\u31ff\s]+$")
# Sentence ends and the pauses of a sentence: no heading ends in one.
SENTENCE_ENDS = ("。", ".", "、", ",", "．", "，")


class Line:
    """One line of a page, with its box in top-left page coordinates (PyMuPDF's frame)."""

    def __init__(self, text, box, size, bold, vertical, source):
        self.text = text
        self.box = list(box)
        self.size = size
        self.bold = bold
        self.vertical = vertical
        self.source = source
        self.label = "text"
        # The size of its East Asian characters and of the rest (None where it has none), and
        # the face it is set in ("serif", "sans", "mono"); unknown for recognised lines.
        self.cjk_size = None
        self.latin_size = None
        self.face = None
        # Characters in all and set bold, so pieces joined into one line weigh by their length.
        self.count = len(text)
        self.bold_count = len(text) if bold else 0
        self.frame = None  # the ruled box around the line, when there is one
        self.turned = False  # horizontal text turned on the page
        self.confidence = None  # how surely recognition read a recognised line, from 0 to 1

    @property
    def centre(self):
        return ((self.box[0] + self.box[2]) / 2, (self.box[1] + self.box[3]) / 2)


class Block:
    """One future item of the document: a text, a picture or a table."""

    def __init__(self, kind, page_no, box, label=None, lines=None):
        self.kind = kind  # "text", "picture", "table"
        self.page_no = page_no
        self.box = list(box)
        self.label = label
        self.lines = lines or []
        self.children = []  # text blocks inside a picture
        self.captions = []
        self.cells = []
        self.num_rows = 0
        self.num_cols = 0
        self.level = 1
        self.marker = ""
        self.enumerated = False
        self.orig = ""
        self.text = ""
        self.vertical = False
        self.source = "pdf-text-layer"


def union(boxes):
    return [min(b[0] for b in boxes), min(b[1] for b in boxes),
            max(b[2] for b in boxes), max(b[3] for b in boxes)]


def intersects(a, b, margin=0.0):
    return not (a[2] + margin < b[0] or b[2] + margin < a[0] or
                a[3] + margin < b[1] or b[3] + margin < a[1])


def contains_point(box, point, margin=0.0):
    return box[0] - margin <= point[0] <= box[2] + margin and box[1] - margin <= point[1] <= box[3] + margin


def page_lines(page, poppler=None):
    """The text-layer lines of a page. A line counts as bold when most of its characters are.
    Glyphs of vertical text are joined into columns; a glyph the library reads as U+FFFD takes
    poppler's character (`poppler`, a textlayer.PopplerText of the file) where it has one."""
    import fitz

    lines, glyphs = [], []
    # One-glyph horizontal lines and sideways lines (with the glyph each would be in a column),
    # and the characters of the page's horizontal lines.
    stacked, sideways, characters = [], [], 0
    # Not clipped to the page: a large heading's glyph boxes reach past the page's top edge
    # (their ascent), and clipping would drop it. Lines wholly off the page are left out.
    # Characters one by one ("rawdict"): the library's joined span texts read a backslash
    # followed by "u" as the start of an escape and give U+FFFD for "\usepackage".
    data = page.get_text("rawdict", flags=0, clip=fitz.INFINITE_RECT())
    area = page.rect
    for block in data.get("blocks", []):
        for raw in block.get("lines", []):
            spans = raw.get("spans", [])
            for span in spans:
                span["text"] = unified_characters(without_controls("".join(c["c"] for c in span.get("chars", []))))
            spans = [s for s in spans if s["text"].strip()]
            box = raw["bbox"]
            if not spans or box[2] <= area.x0 or box[0] >= area.x1 or box[3] <= area.y0 or box[1] >= area.y1:
                continue
            box = (max(box[0], area.x0), max(box[1], area.y0), min(box[2], area.x1), min(box[3], area.y1))
            direction = raw.get("dir", (1.0, 0.0))
            vertical = abs(direction[1]) > abs(direction[0])
            face, bold = majority_face(spans)
            if vertical and raw.get("wmode", 1) == 0:
                # Horizontal text turned on the page (a chart's axis label, a table's rotated
                # column head): a whole line already, and never a heading or the title.
                text = "".join(s["text"] for s in spans).strip()
                line = Line(text, box, max(s["size"] for s in spans), bold, True, "pdf-text-layer")
                line.cjk_size, line.latin_size = script_sizes(spans)
                line.face = face
                line.turned = True
                lines.append(line)
                first = spans[0]["chars"][0] if spans[0].get("chars") else None
                if direction[1] > 0 and first is not None:
                    # Latin set sideways in a column of upright glyphs reads top to bottom; the
                    # spaces around it are the column's.
                    raw = "".join(s["text"] for s in spans)
                    piece = (" " if raw[:1].isspace() else "") + text + (" " if raw[-1:].isspace() else "")
                    size = max(s["size"] for s in spans)
                    sideways.append((line, (piece, sideways_glyph_box(box, first["origin"], size), size, face, bold)))
                continue
            if vertical:
                glyphs.append(("".join(s["text"] for s in spans).strip(), box,
                               max(s["size"] for s in spans), face, bold))
                continue
            text = "".join(s["text"] for s in spans).strip()
            if REPLACEMENT in text and poppler is not None:
                text = mend_replacements(text, box, poppler.words(page.number + 1))
            # A bullet from a symbol font that maps to no character.
            text = re.sub(r"^[\ufffd\uf000-\uf0ff]+(?=\s)", "•", text)
            if not text.strip():
                continue
            # The size most of the line is set in (a larger initial or symbol doesn't count).
            sizes = {}
            for span in spans:
                sizes[round(span["size"], 1)] = sizes.get(round(span["size"], 1), 0) + len(span["text"].strip())
            size = max(sizes.items(), key=lambda item: (item[1], item[0]))[0]
            first = spans[0]["chars"][0] if spans[0].get("chars") else None
            if first is not None and box[3] - box[1] > COLUMN_PARAMS.tall_line * size:
                # A font whose ascender and descender span far more than its glyphs (Writer's
                # Noto CJK: 2.9 em): the line is as tall as its em box from the baseline, or
                # it overlaps the lines around it.
                box = upright_glyph_box(box, first["origin"], size)
            line = Line(text, box, size, bold, False, "pdf-text-layer")
            line.cjk_size, line.latin_size = script_sizes(spans)
            line.face = face
            lines.append(line)
            characters += len(text)
            if len(text) == 1:
                # One glyph a line: maybe a column's glyph that the producer wrote upright on a
                # horizontal baseline.
                if first is not None:
                    stacked.append((line, (text, upright_glyph_box(box, first["origin"], size), size, face, bold)))
    if stacked:
        glyphs += columns_of_stacked_glyphs(lines, stacked, sideways, characters)
    for column in join_vertical_glyphs(glyphs):
        text = ""
        for index, glyph in enumerate(column):
            if index and column_space(column[index - 1], glyph, glyphs, COLUMN_PARAMS) and not text.endswith(" "):
                text += " "
            text += glyph[0] if not text.endswith(" ") else glyph[0].lstrip()
        text = text.strip()
        if REPLACEMENT in text and poppler is not None:
            text = mend_replacements(text, union([g[1] for g in column]), poppler.words(page.number + 1))
        if not text.strip():
            continue
        size = round(sorted(g[2] for g in column)[len(column) // 2], 1)
        line = Line(text, union([g[1] for g in column]), size, sum(g[4] for g in column) * 2 > len(column),
                    True, "pdf-text-layer")
        line.cjk_size, line.latin_size = size, None
        line.face = max({g[3] for g in column}, key=lambda f: sum(1 for g in column if g[3] == f))
        lines.append(line)
    return lines


def columns_of_stacked_glyphs(lines, stacked, sideways, characters):
    """The glyphs of a page whose text runs in columns of one-glyph horizontal lines (see
    glyphcolumns), taken out of `lines`; none when the page reads in lines. Sideways Latin of
    such a page is a piece of its column too."""
    columns = join_vertical_glyphs([glyph for _, glyph in stacked])
    if not reads_in_columns(stacked, characters, columns):
        return []
    taken = {id(line) for line, _ in stacked} | {id(line) for line, _ in sideways}
    lines[:] = [line for line in lines if id(line) not in taken]
    return [glyph for _, glyph in stacked] + [glyph for _, glyph in sideways]


def merge_baselines(lines, page_height):
    """Joins pieces of one printed line that the text layer gives apart: a bullet and its entry,
    a section number and its title, a contents entry and its page number."""
    by_height = sorted((l for l in lines if not l.vertical), key=lambda l: l.centre[1])
    # Pieces on one baseline, left to right (a bullet may sit a hair lower than its entry).
    horizontal, band = [], []
    for line in by_height + [None]:
        if line is not None and band and abs(line.centre[1] - band[0].centre[1]) < 0.3 * line.size:
            band.append(line)
            continue
        horizontal.extend(sorted(band, key=lambda l: l.box[0]))
        band = [line]
    merged = []
    for line in horizontal:
        previous = merged[-1] if merged else None
        if previous is not None and abs(previous.centre[1] - line.centre[1]) < 0.3 * line.size \
                and line.box[0] >= previous.box[2] - 1:
            bullet = BULLET_ONLY_PATTERN.match(previous.text) is not None
            if bullet and (previous.text == "\ufffd" or "\uf000" <= previous.text <= "\uf0ff"):
                previous.text = "•"  # a symbol-font bullet without a character of its own
            gap = line.box[0] - previous.box[2]
            # Far apart on one baseline are two columns, unless the right piece is the page
            # number of a contents line.
            near = gap <= 1.5 * line.size or (PAGE_NUMBER_PATTERN.match(line.text) is not None
                                              and 0.1 < line.centre[1] / page_height < 0.9)
            # A heading's number is often set apart from its title, in another face and size.
            number = (NUMBER_ONLY_PATTERN.match(previous.text) is not None and gap <= 3.0 * line.size
                      and abs(previous.size - line.size) < 0.25 * line.size)
            if bullet or number or (same_size(previous, line) and near):
                # The longer piece decides the line's size and face; the weight is the
                # majority's of all its characters.
                if number:
                    # A heading's number is set in the heading's face even where its title
                    # is a command name in the typewriter face.
                    previous.number_heading = previous.bold or previous.face == "sans"
                if bullet or number or len(line.text) > len(previous.text):
                    previous.size, previous.face = line.size, line.face
                previous.cjk_size = merged_size(previous, line, "cjk_size", True)
                previous.latin_size = merged_size(previous, line, "latin_size", False)
                previous.count += line.count
                previous.bold_count += line.bold_count
                previous.bold = previous.bold_count * 2 > previous.count
                previous.text = previous.text + " " + line.text
                previous.box = union([previous.box, line.box])
                continue
        merged.append(line)
    return merged + [l for l in lines if l.vertical]


def same_size(a, b, tolerance=0.6):
    """True when two lines are set in one size. Script by script where both carry it: a line
    with Latin words has a larger majority size than one of kanji alone (Japanese typesetting
    scales the kanji font below the Latin one, by up to a tenth)."""
    common = [(x, y) for x, y in ((a.cjk_size, b.cjk_size), (a.latin_size, b.latin_size))
              if x is not None and y is not None]
    if common:
        return all(abs(x - y) < tolerance for x, y in common)
    kanji = a.cjk_size if a.cjk_size is not None else b.cjk_size
    latin = a.latin_size if a.latin_size is not None else b.latin_size
    if kanji and latin:
        return 0.97 <= latin / kanji <= 1.15
    return abs(a.size - b.size) < tolerance


def merged_size(first, second, attribute, wide):
    """The size of one script for two pieces joined: that of the piece with more of it."""
    def amount(line):
        return wide_count(line.text) if wide else narrow_count(line.text)
    candidates = [l for l in (first, second) if getattr(l, attribute) is not None]
    if not candidates:
        return None
    return getattr(max(candidates, key=amount), attribute)


def mark_ruby(lines):
    """Labels ruby "ruby": the small readings set beside the kanji of a vertical line (at its
    right) or above those of a horizontal one. They are annotations of the line, not text of
    their own, and would otherwise be read as lines between the lines."""
    # The possible bases by the edge a reading touches (a vertical line's right, a horizontal
    # line's top), sorted, so each reading looks at its neighbours only.
    edges = {True: sorted((l.box[2], i) for i, l in enumerate(lines) if l.vertical),
             False: sorted((l.box[1], i) for i, l in enumerate(lines) if not l.vertical)}
    keys = {flag: [edge for edge, _ in entries] for flag, entries in edges.items()}
    for line in lines:
        # Readings are kana; a small number or word beside a line (an exponent, a line number,
        # a margin note) is text.
        if line.label != "text" or len(line.text) > 12 or not KANA_PATTERN.match(line.text):
            continue
        # Where the base's edge must lie: the reading's left edge (vertical) or its bottom.
        touch = line.box[0] if line.vertical else line.box[3]
        low = touch - 0.5 * line.size if line.vertical else touch - 0.3 * line.size
        high = touch + 0.3 * line.size if line.vertical else touch + 0.5 * line.size
        entries = edges[line.vertical]
        first = bisect.bisect_left(keys[line.vertical], low)
        for _, index in entries[first:bisect.bisect_right(keys[line.vertical], high)]:
            base = lines[index]
            if base is line or base.label == "ruby" or not 1.4 * line.size <= base.size <= 2.6 * line.size:
                continue
            if line.vertical:
                along = line.box[1] < base.box[3] and line.box[3] > base.box[1]
            else:
                along = line.box[0] < base.box[2] and line.box[2] > base.box[0]
            if along:
                line.label = "ruby"
                break


class BodyStyle:
    """The body text's size (of the whole line, of its East Asian characters and of the rest)
    and face, by the number of characters set in each."""

    def __init__(self, all_lines):
        self.size = body_font_size(all_lines)
        sizes = {True: {}, False: {}}
        faces = {}
        for line in all_lines:
            wide = wide_count(line.text)
            narrow = narrow_count(line.text, wide)
            for flag, size, amount in ((True, line.cjk_size, wide), (False, line.latin_size, narrow)):
                if size is not None and amount:
                    key = round(size * 2) / 2
                    sizes[flag][key] = sizes[flag].get(key, 0) + amount
            if line.face is not None:
                faces[line.face] = faces.get(line.face, 0) + len(line.text)
        self.cjk = max(sizes[True].items(), key=lambda i: i[1])[0] if sizes[True] else None
        self.latin = max(sizes[False].items(), key=lambda i: i[1])[0] if sizes[False] else None
        self.face = max(faces.items(), key=lambda i: i[1])[0] if faces else None

    def ratio(self, line):
        """How much larger than the body the line is set: the smaller ratio of its two scripts
        (a Latin word in a Japanese line is set larger than the kanji beside it)."""
        ratios = []
        for size, body in ((line.cjk_size, self.cjk), (line.latin_size, self.latin)):
            if size is not None and body:
                ratios.append(size / body)
        return min(ratios) if ratios else line.size / max(self.size, 1e-6)

    def heading_face(self, line):
        """Set in a heading's face: bold, or a sans (gothic) face beside a serif (mincho) body;
        code in a monospaced face is not."""
        if getattr(line, "number_heading", False):
            return True
        if line.face == "mono":
            return False
        return line.bold or (line.face == "sans" and self.face == "serif")


def body_font_size(all_lines):
    weights = {}
    for line in all_lines:
        key = round(line.size * 2) / 2
        weights[key] = weights.get(key, 0) + len(line.text)
    if not weights:
        return 10.0
    return max(weights.items(), key=lambda item: item[1])[0]


def page_drawings(page):
    """The page's drawn paths as the table and picture search read them: each one's box ("rect"),
    cut to the clip it is painted in, its dash pattern ("dashes"), whether it fills or strokes
    ("type") and its fill colour ("fill"). A path clipped away wholly is left out. The library's
    own list also makes an object of every point of every path, which a page of thousands of
    drawings pays for in time without any use."""
    import fitz

    paths = page.get_cdrawings()
    boxes = clipped_boxes(page, [path["rect"] for path in paths])
    return [{"rect": fitz.Rect(box), "dashes": path.get("dashes", "[] 0"), "type": path.get("type"),
             "fill": path.get("fill")}
            for path, box in zip(paths, boxes) if box[2] >= box[0] and box[3] >= box[1]]


def page_rules(drawings):
    """The solid rules among a page's drawings: (horizontal, vertical), each a list of
    (drawing index, box). A horizontal rule drawn in pieces end to end is one rule; its index
    is then the tuple of its pieces' (see `drawing_indices`)."""
    horizontal, vertical = [], []
    for index, drawing in enumerate(drawings):
        rect = drawing["rect"]
        if drawing.get("dashes") not in (None, "", "[] 0"):
            continue
        box = [rect.x0, rect.y0, rect.x1, rect.y1]
        if rect.height <= 2.5 and rect.width >= 1 and rect.width > rect.height:
            horizontal.append((index, box))
        elif rect.width <= 2.5 and rect.height >= 1:
            # Short pieces too: a listing's frame is drawn a line at a time.
            vertical.append((index, box))
    horizontal = [rule for rule in joined_rule_pieces(horizontal) if rule[1][2] - rule[1][0] >= 40]
    return horizontal, vertical


def joined_rule_pieces(pieces):
    """Horizontal rules drawn a cell at a time (a browser draws each cell's borders of a
    ruled HTML table on its own, a narrow column's only 20 points long) joined into the rules
    across the table: pieces at one height that meet or overlap end to end."""
    joined = []
    for index, box in sorted(pieces, key=lambda rule: (round(rule[1][1]), rule[1][0])):
        last = joined[-1] if joined else None
        if last is not None and abs(last[1][1] - box[1]) <= 0.5 and abs(last[1][3] - box[3]) <= 0.5 \
                and box[0] <= last[1][2] + 1.0:
            indices = last[0] if isinstance(last[0], tuple) else (last[0],)
            joined[-1] = (indices + (index,), union([last[1], box]))
        else:
            joined.append((index, list(box)))
    return joined


def drawing_indices(*indices):
    """The drawing indices of rules, pieces of joined rules one by one."""
    for index in indices:
        if isinstance(index, tuple):
            yield from index
        else:
            yield index


def cell_pieces(words, lines, walls=()):
    """The lines of a table region cut where the words stand apart by more than a space, or
    where a vertical rule (one of `walls`, boxes) runs between two words: the text layer may
    give a whole table row as one line, and the cells of a grid that fit their text (a ruled
    HTML table printed by WeasyPrint) stand only their padding apart, less than a space."""
    def walled(left, right, middle):
        return any(left - 0.5 <= (b[0] + b[2]) / 2 <= right + 0.5 and b[1] < middle < b[3] for b in walls)

    pieces = []
    for line in lines:
        inside = sorted((w for w in words if contains_point(line.box, ((w[0] + w[2]) / 2, (w[1] + w[3]) / 2))),
                        key=lambda w: w[0])
        if len(inside) <= 1:
            pieces.append(line)
            continue
        groups = [[inside[0]]]
        middle = (line.box[1] + line.box[3]) / 2
        for word in inside[1:]:
            if word[0] - groups[-1][-1][2] > 0.6 * line.size or walled(groups[-1][-1][2], word[0], middle):
                groups.append([word])
            else:
                groups[-1].append(word)
        if len(groups) == 1:
            pieces.append(line)
            continue
        for group in groups:
            piece = Line(join_pieces(w[4] for w in group),
                         [group[0][0], line.box[1], group[-1][2], line.box[3]],
                         line.size, line.bold, False, line.source)
            piece.whole = line
            pieces.append(piece)
    return pieces


def rows_of(lines):
    """Lines in rows, from the top down: a line joins the row above when their middles are
    within half a line."""
    rows = []
    for line in sorted(lines, key=lambda l: l.centre[1]):
        if rows and abs(rows[-1][-1].centre[1] - line.centre[1]) < 0.5 * line.size:
            rows[-1].append(line)
        else:
            rows.append([line])
    return rows


def find_tables(page, lines, consumed_drawings, drawings=None, split=None):
    """Ruled tables and ruled boxes. Horizontal rules over the same width, from the top down,
    divide the page into bands; a band holding rows of two or more cells is part of a table, and
    consecutive such bands make one. A band closed at both ends by vertical rules with none
    between them is a frame around text (a code listing, a note): its lines are marked as one
    block of their own and it is never a table. A band without text, or of one column of text,
    ends a table. Each line is taken by one table or frame at most. `split` cuts lines into
    cells (by default where the text layer's words stand apart)."""
    drawings = page_drawings(page) if drawings is None else drawings
    if split is None:
        # Read only when a band holds text: reading the words runs the whole page again, every
        # annotation and drawing of it.
        words = []

        def split(inside):
            if not words:
                words.append(page.get_text("words", flags=0))
            return cell_pieces(words[0], inside, [box for _, box in vertical])
    horizontal, vertical = page_rules(drawings)
    groups = []
    for index, box in sorted(horizontal, key=lambda rule: rule[1][1]):
        for group in groups:
            # Measured from the rule above: on a page scanned askew the rules' ends drift down
            # the page (turned 0.8°, the shadow table of the browser-printed manual's colour
            # scan drifts 3.4 points over its six rows, 4.7 from the table above it).
            if abs(group[-1][1][0] - box[0]) <= 4 and abs(group[-1][1][2] - box[2]) <= 4:
                # A double rule is one rule.
                if box[1] - group[-1][1][3] <= 1.5:
                    group[-1] = (group[-1][0], union([group[-1][1], box]))
                    consumed_drawings.update(drawing_indices(index))
                else:
                    group.append((index, box))
                break
        else:
            groups.append([(index, box)])

    def covered(x, top, bottom):
        """Whether vertical rules at `x` run the whole way from `top` to `bottom`."""
        spans = sorted((b[1], b[3]) for _, b in vertical if abs((b[0] + b[2]) / 2 - x) <= 5
                       and b[3] > top and b[1] < bottom)
        reach = top + 1.5
        for first, last in spans:
            if first > reach:
                return False
            reach = max(reach, last + 1.5)
        return reach >= bottom

    tables, frame_count = [], 0
    for group in groups:
        left, right = min(b[0] for _, b in group), max(b[2] for _, b in group)
        bands = []
        for (upper_index, upper), (lower_index, lower) in zip(group, group[1:]):
            top, bottom = upper[3], lower[1]
            inside = [l for l in lines if l.label == "text" and not l.vertical
                      and top < l.centre[1] < bottom and left - 2 <= l.centre[0] <= right + 2]
            framed = covered(left, top, bottom) and covered(right, top, bottom) and not any(
                left + 3 < (b[0] + b[2]) / 2 < right - 3 and b[3] > top + 1 and b[1] < bottom - 1
                for _, b in vertical)
            pieces = split(inside) if inside and not framed else []
            if framed and inside:
                kind = "frame"
            elif len(column_bands(pieces)) >= 2:
                kind = "table"  # text in columns; a paragraph or a listing is one column
            else:
                kind = "other"
            bands.append((kind, upper_index, lower_index, [left, top, right, bottom], inside, pieces))
        run = []
        for band in bands + [None]:
            if band is not None and band[0] == "table":
                run.append(band)
                continue
            if run:
                table = table_of_bands(run, vertical)
                if table is not None:
                    tables.append(table)
                    for _, upper_index, lower_index, _, inside, _ in run:
                        consumed_drawings.update(drawing_indices(upper_index, lower_index))
                        for line in inside:
                            line.label = "table_cell"
                run = []
            if band is not None and band[0] == "frame":
                frame_count += 1
                consumed_drawings.update(drawing_indices(band[1], band[2]))
                for line in band[4]:
                    line.frame = (page.number, frame_count)
    for table in tables:
        # The fills inside a table (a header row's shading, a cell's background) are the
        # table's, not pictures of their own.
        for index, drawing in enumerate(drawings):
            rect = drawing["rect"]
            if table.box[0] - 1.5 <= rect.x0 and rect.x1 <= table.box[2] + 1.5 \
                    and table.box[1] - 1.5 <= rect.y0 and rect.y1 <= table.box[3] + 1.5:
                consumed_drawings.add(index)
    if vertical and consumed_drawings:
        # The vertical rules of the tables and frames found go with them.
        taken = [drawings[i]["rect"] for i in consumed_drawings]
        for index, box in vertical:
            if any(r.x0 - 3 <= box[0] and box[2] <= r.x1 + 3 for r in taken if r.height <= 2.5):
                centre = (box[1] + box[3]) / 2
                above = [r.y1 for r in taken if r.height <= 2.5 and r.y1 <= centre + 1.5]
                below = [r.y0 for r in taken if r.height <= 2.5 and r.y0 >= centre - 1.5]
                if above and below:
                    consumed_drawings.add(index)
    return tables


def column_bands(lines):
    """The stretches of the page's width that the lines cover, overlapping ones joined."""
    merged = []
    for left, right in sorted((l.box[0], l.box[2]) for l in lines):
        if merged and left <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], right)
        else:
            merged.append([left, right])
    return merged


def table_of_bands(run, vertical=()):
    """One table of consecutive table bands, or nothing when it has fewer than two rows. In a
    grid (rules between its columns too, `vertical` being the page's vertical rules) each band
    between two rules is one row, its cells' wrapped lines joined. Elsewhere a band whose
    lines each fill every column holds rows of their own (a table ruled only above and below
    its body); one with lines of fewer cells is one row of wrapped cells."""
    box = union([band[3] for band in run])
    grid = any(box[0] + 3 < (b[0] + b[2]) / 2 < box[2] - 3 and b[3] > box[1] + 1 and b[1] < box[3] - 1
               for _, b in vertical)
    bands = [rows_of(band[5]) for band in run if band[5]]
    columns = max((len(line_row) for line_rows in bands for line_row in line_rows), default=0)
    rows = []
    for band, line_rows in zip((band[5] for band in run if band[5]), bands):
        if not grid and all(len(line_row) == columns for line_row in line_rows):
            rows += line_rows
        else:
            rows.append(band)
    if len(rows) < 2:
        return None
    return build_table(box, [piece for row in rows for piece in row], rows)


def build_table(box, lines, rows=None):
    """A table of `lines`: in `rows` where the rules say which lines make a row (a list of
    lists of lines), else in the rows their heights give."""
    rows = rows_of(lines) if rows is None else [list(row) for row in rows]
    for row in rows:
        row.sort(key=lambda l: l.box[0])
    # A ruled row of wrapped cells has more lines than columns: its columns are the most a
    # line of it holds.
    column_count = max(len(line_row) for row in rows for line_row in rows_of(row))
    # Rules around a single column, or around bullets and their entries, frame a box of text
    # (a code example, a boxed list), not a table.
    if column_count < 2 or any(BULLET_ONLY_PATTERN.match(row[0].text) for row in rows if len(row) > 1):
        return None
    bands = []
    for row in rows:
        for line in row:
            bands.append([line.box[0], line.box[2]])
    bands.sort()
    merged = []
    for band in bands:
        if merged and band[0] <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], band[1])
        else:
            merged.append(list(band))
    while len(merged) > column_count:
        gaps = [merged[i + 1][0] - merged[i][1] for i in range(len(merged) - 1)]
        i = gaps.index(min(gaps))
        merged[i:i + 2] = [[merged[i][0], max(merged[i][1], merged[i + 1][1])]]

    def column_of(line):
        centre = line.centre[0]
        distances = [0 if b[0] <= centre <= b[1] else min(abs(centre - b[0]), abs(centre - b[1]))
                     for b in merged]
        return distances.index(min(distances))

    if len(merged) < 2:
        return None
    table = Block("table", 0, box, label="table")
    table.num_rows = len(rows)
    table.num_cols = len(merged)
    for row_index, row in enumerate(rows):
        by_column = {}
        for line in row:
            by_column.setdefault(column_of(line), []).append(line)
        for column, members in sorted(by_column.items()):
            members.sort(key=lambda m: (m.centre[1], m.box[0]))
            table.cells.append({
                "box": union([m.box for m in members]),
                "row": row_index,
                "col": column,
                "text": join_pieces(m.text for m in members),
                "header": row_index == 0 and all(m.bold for m in members),
            })
    return table


class BoxGrid:
    """Boxes filed by the square cells of the page they touch, for finding the boxes near a
    region without looking at every box."""

    CELL = 24.0

    def __init__(self, boxes, margin):
        self.boxes = boxes
        self.margin = margin
        self.cells = {}
        for index, box in enumerate(boxes):
            for key in self.keys(box, margin):
                self.cells.setdefault(key, []).append(index)

    def keys(self, box, margin):
        first_x, last_x = int((box[0] - margin) // self.CELL), int((box[2] + margin) // self.CELL)
        first_y, last_y = int((box[1] - margin) // self.CELL), int((box[3] + margin) // self.CELL)
        return [(x, y) for x in range(first_x, last_x + 1) for y in range(first_y, last_y + 1)]

    def near(self, box):
        """The boxes filed in the cells `box` touches."""
        found = set()
        for key in self.keys(box, 0.0):
            found.update(self.cells.get(key, ()))
        return found


def touching_groups(boxes, grid, margin):
    """The boxes that touch one another within `margin`, transitively: {first index: indices}."""
    parent = list(range(len(boxes)))

    def find(index):
        while parent[index] != index:
            parent[index] = parent[parent[index]]
            index = parent[index]
        return index

    for index, box in enumerate(boxes):
        for other in grid.near(box):
            if other > index and intersects(box, boxes[other], margin):
                a, b = find(index), find(other)
                if a != b:
                    parent[max(a, b)] = min(a, b)
    groups = {}
    for index in range(len(boxes)):
        groups.setdefault(find(index), []).append(index)
    return groups


def cell_span(box, margin, size):
    """The cells (first x, first y, last x, last y) that `box`, widened by `margin`, touches."""
    return (int((box[0] - margin) // size), int((box[1] - margin) // size),
            int((box[2] + margin) // size), int((box[3] + margin) // size))


def inner_span(box, margin, size):
    """The cells that lie, widened by `margin`, wholly inside `box`: what is filed there touches
    `box`. Empty when last < first."""
    first_x, first_y = int((box[0] + margin) // size) + 1, int((box[1] + margin) // size) + 1
    last_x, last_y = int((box[2] - margin) // size) - 1, int((box[3] - margin) // size) - 1
    return first_x, first_y, last_x, last_y


# A span of no cells.
NO_CELLS = (0, 0, -1, -1)


def cells_between(outer, inner):
    """The cells of the span `outer` that are not in the span `inner`."""
    first_x, first_y, last_x, last_y = outer
    inside_x = inner[0] <= inner[2]
    for y in range(first_y, last_y + 1):
        if inside_x and inner[1] <= y <= inner[3]:
            for x in range(first_x, min(last_x, inner[0] - 1) + 1):
                yield x, y
            for x in range(max(first_x, inner[2] + 1), last_x + 1):
                yield x, y
        else:
            for x in range(first_x, last_x + 1):
                yield x, y


def box_area(box):
    """The area of a box; -1 for none."""
    return -1.0 if box is None else (box[2] - box[0]) * (box[3] - box[1])


def span_area(span):
    return (span[2] - span[0] + 1) * (span[3] - span[1] + 1)


def cluster_shapes(shapes, margin=1.0):
    """Picture regions of a page's shapes, (box, solid) pairs: each solid shape starts a region,
    a region takes in every shape that touches it (within `margin` points) until none is left, and
    regions that touch become one. In the order of their first shape.

    Each region remembers how far it has looked: what touched that box has been taken in, so when
    it grows or is joined it looks only at the cells of the page it has not looked at, and a shape
    taken in leaves the grid. A page of thousands of drawings takes about as many steps as it has
    drawings, however large its regions grow."""
    size = BoxGrid.CELL
    boxes = [list(box) for box, _ in shapes]
    touching = touching_groups(boxes, BoxGrid(boxes, margin), margin)
    seeded = []
    for members in touching.values():
        solid = [i for i in members if shapes[i][1]]
        if solid:
            seeded.append((min(solid), members))
    seeded.sort()
    # The shapes no region holds yet, filed by the cells they touch.
    free = {}
    taken = bytearray(len(boxes))
    for _, members in seeded:
        for index in members:
            taken[index] = 1
    for index, box in enumerate(boxes):
        if not taken[index]:
            first_x, first_y, last_x, last_y = cell_span(box, margin, size)
            for x in range(first_x, last_x + 1):
                for y in range(first_y, last_y + 1):
                    free.setdefault((x, y), []).append(index)
    # Regions, by their place in the order: a joined region goes on under the earliest place.
    regions = [union([boxes[i] for i in members]) for _, members in seeded]
    parent = list(range(len(regions)))
    looked = [None] * len(regions)   # the box whose surroundings the region has searched
    filed = [None] * len(regions)    # the span of cells the region is filed in
    placed = {}

    def find(index):
        while parent[index] != index:
            parent[index] = parent[parent[index]]
            index = parent[index]
        return index

    def file(index, box, before):
        span = cell_span(box, margin, size)
        for key in cells_between(span, NO_CELLS if before is None else before):
            placed.setdefault(key, []).append(index)
        filed[index] = span

    for index, box in enumerate(regions):
        file(index, box, None)
    for start in range(len(regions)):
        region = find(start)
        while looked[region] != regions[region]:
            box = list(regions[region])
            before = looked[region]
            cells = cells_between(cell_span(box, 0.0, size),
                                  NO_CELLS if before is None else inner_span(before, margin, size))
            found, others = [], set()
            for key in cells:
                held = free.get(key)
                if held:
                    kept = []
                    for index in held:
                        if taken[index]:
                            continue
                        if intersects(box, boxes[index], margin):
                            taken[index] = 1
                            found.append(index)
                        else:
                            kept.append(index)
                    held[:] = kept
                near = placed.get(key)
                if near:
                    roots = {find(index) for index in near}
                    near[:] = roots
                    others.update(roots)
            looked[region] = box
            left, top, right, bottom = box
            for index in found:
                other_box = boxes[index]
                left, top = min(left, other_box[0]), min(top, other_box[1])
                right, bottom = max(right, other_box[2]), max(bottom, other_box[3])
            for other in others:
                other_box = regions[other]
                if other == region or not intersects(box, other_box, margin):
                    continue
                left, top = min(left, other_box[0]), min(top, other_box[1])
                right, bottom = max(right, other_box[2]), max(bottom, other_box[3])
                # The joined region goes on in the earlier place, from the larger of the two
                # searched boxes and of the two spans filed.
                first, second = (region, other) if region < other else (other, region)
                parent[second] = first
                searched = max((looked[region], looked[other]), key=box_area)
                span = max((filed[region], filed[other]), key=span_area)
                region = first
                looked[region], filed[region] = searched, span
            regions[region] = [left, top, right, bottom]
            file(region, regions[region], filed[region])
    return [regions[i] for i in range(len(regions)) if parent[i] == i]


def find_pictures(page, lines, consumed_drawings, page_area, drawings=None):
    """Drawn figures and placed images, clustered into picture regions."""
    drawings = page_drawings(page) if drawings is None else drawings
    # Shading behind lines of text (a code block's background) is no picture.
    behind_text = background_fills(drawings, lines)
    shapes = []
    for index, drawing in enumerate(drawings):
        if index in consumed_drawings or index in behind_text:
            continue
        rect = drawing["rect"]
        shapes.append(([rect.x0, rect.y0, rect.x1, rect.y1], rect.width >= 2 and rect.height >= 2))
    images = []
    for info in page.get_image_info():
        box = list(info["bbox"])
        area = max(0.0, box[2] - box[0]) * max(0.0, box[3] - box[1])
        if area < 0.8 * page_area:
            shapes.append((box, True))
            images.append(box)
    # The parts of one drawing may stand a hair apart (an arrow's tip short of the box it points
    # at): regions within three points of each other are one.
    clusters = cluster_shapes([(c, True) for c in cluster_shapes(shapes)], 3.0)
    pictures = []
    for cluster in clusters:
        if cluster[2] - cluster[0] < 40 or cluster[3] - cluster[1] < 30:
            continue
        inside = [l for l in lines if l.label == "text" and contains_point(cluster, l.centre, 2.0)
                  and not is_caption_text(l.text)]
        area = (cluster[2] - cluster[0]) * (cluster[3] - cluster[1])
        text_area = sum((l.box[2] - l.box[0]) * (l.box[3] - l.box[1]) for l in inside)
        # A frame or shading around lines of text (a code example, a boxed note) holds text,
        # not a picture; a drawing carries a few labels at most.
        if not any(intersects(cluster, image) for image in images) and len(inside) >= 3 \
                and text_area >= 0.3 * area:
            continue
        picture = Block("picture", 0, cluster, label="picture")
        for line in inside:
            line.label = "picture_text"
            picture.lines.append(line)
        take_labels(picture, lines)
        pictures.append(picture)
    return pictures


def is_label(line):
    """A short line that may label a chart: a number, a unit, a word or two."""
    return (len(line.text) <= 24 and not is_caption_text(line.text, recognised=line.source == "tesseract")
            and not line.text.endswith(("。", ".")))


def continues_a_line_above(line, lines):
    """Whether `line` is the second line of a heading set over two: right below a line of its
    size, weight and face that starts where it starts and is no label itself (a chapter's
    banner drawn around it does not make it a label; a chart's stacked labels stay labels)."""
    if line.vertical or line.turned:
        return False
    for above in lines:
        if (above is not line and above.label == "text" and not above.vertical and not is_label(above)
                and abs(above.size - line.size) < 0.3 and above.bold == line.bold and above.face == line.face
                and abs(above.box[0] - line.box[0]) <= 0.5 * line.size
                and -0.3 * line.size <= line.box[1] - above.box[3] <= 0.5 * line.size
                and not above.text.endswith(SENTENCE_ENDS)):
            return True
    return False


def take_labels(picture, lines):
    """Takes into a drawn picture the short labels around it: a chart's tick values, axis names
    and category names are set beside its drawing, just outside the lines of the axes."""
    box = picture.box
    while True:
        taken = False
        for line in lines:
            if line.label != "text" or not is_label(line) or continues_a_line_above(line, lines):
                continue
            size = max(line.size, 4.0)
            centre = line.centre
            beside = (box[1] - 0.5 * size <= centre[1] <= box[3] + 0.5 * size
                      and (-size <= box[0] - line.box[2] <= 1.0 * size or -size <= line.box[0] - box[2] <= 1.0 * size
                           or contains_point(box, centre, 1.0)))
            under = (line.box[0] >= box[0] - 1.0 * size and line.box[2] <= box[2] + 1.0 * size
                     and (-size <= line.box[1] - box[3] <= min(size, 7.0) or -size <= box[1] - line.box[3] <= min(size, 7.0)
                          or box[1] <= centre[1] <= box[3] + 0.3 * size))
            if beside or under:
                line.label = "picture_text"
                picture.lines.append(line)
                box = union([box, line.box])
                taken = True
        if not taken:
            break
    picture.box = box


def furniture_key(text):
    """A running head's text with its page number taken out, for finding it on other pages."""
    return re.sub(r"[0-9０-９]+", "#", " ".join(text.split()).lower())


def mark_furniture(pages, body_size):
    """Labels running heads and page numbers of every page as page_header or page_footer.
    `pages` holds (page height, lines) pairs. Besides lines at the very top or bottom, a line
    in the head or foot band counts when it is a page number, repeats on other pages, or stands
    apart from the text below (above) it on a page of running text while being no heading."""
    repeated = {}
    for height, lines in pages:
        for key in {(furniture_key(l.text), l.centre[1] / height <= 0.5) for l in lines
                    if l.label == "text" and not l.vertical
                    and (l.centre[1] / height <= 0.15 or l.centre[1] / height >= 0.85)}:
            repeated[key] = repeated.get(key, 0) + 1
    for height, lines in pages:
        body = [l for l in lines if l.label == "text" and not l.vertical]
        marks = []
        columns = [l for l in lines if l.label == "text" and l.vertical]
        for line in body:
            y = line.centre[1] / height
            small = line.size <= body_size + 0.5 and len(line.text) <= 100
            # On a vertical page the folio stands below (or above) every column.
            if columns and small and PAGE_NUMBER_PATTERN.match(line.text) and (
                    all(line.box[1] >= c.box[3] for c in columns) or all(line.box[3] <= c.box[1] for c in columns)):
                marks.append((line, "page_header" if y <= 0.5 else "page_footer"))
                continue
            if not small or 0.15 < y < 0.85:
                continue
            top = y <= 0.5
            others = [o for o in body if o is not line and abs(o.centre[1] - line.centre[1]) >= 0.3 * line.size]
            if top:
                outermost = not any(o.box[3] <= line.box[1] + 1 for o in others)
                neighbour = min((o.box[1] for o in others if o.box[1] >= line.box[3] - 1), default=None)
                apart = neighbour is None or neighbour - line.box[3] >= 1.0 * line.size
            else:
                outermost = not any(o.box[1] >= line.box[3] - 1 for o in others)
                neighbour = max((o.box[3] for o in others if o.box[3] <= line.box[1] + 1), default=None)
                apart = neighbour is None or line.box[1] - neighbour >= 1.0 * line.size
            key = (furniture_key(line.text), top)
            furniture = (y <= 0.08 or y >= 0.92
                         or (outermost and PAGE_NUMBER_PATTERN.match(line.text) is not None)
                         or (len(pages) > 1 and repeated.get(key, 0) >= 2 and len(key[0]) >= 3)
                         or (outermost and apart and not line.bold and len(body) >= 6))
            if furniture:
                marks.append((line, "page_header" if top else "page_footer"))
        # A page would not be all running heads: with nothing else on it, they are its text.
        # (The columns of a vertical page are its text too.)
        if len(marks) < len(body) + sum(1 for l in lines if l.label == "text" and l.vertical):
            for line, label in marks:
                line.label = label


def is_list_start(line, body_size):
    if LIST_PATTERN.match(line.text) is None or line.size > body_size + 0.5:
        return False
    # A short bold line with a number is a numbered heading ("1. Introduction").
    return not (line.bold and len(line.text) <= 60 and not BULLET_ONLY_PATTERN.match(line.text[:1]))


def classify(line, page_height, body):
    """Labels a body line by its place, pattern, size and face. `body` is the BodyStyle of the
    document."""
    if line.label != "text" or line.turned:
        return
    body_size = body.size
    text = line.text
    centre_y = line.centre[1] / page_height
    ratio = body.ratio(line)
    # A heading ends in no sentence end and has a letter: a lone number, mark or symbol (a
    # code listing's continuation arrow) is none; an index's letter "A" is one.
    sentence = (text.endswith(SENTENCE_ENDS) or not any(c.isalpha() for c in text)
                or CONTENTS_ENTRY_PATTERN.search(text) is not None)
    if is_caption_text(text) and len(text) <= 400:
        line.label = "caption"
    elif centre_y >= 0.7 and line.size < body_size * 0.92 and FOOTNOTE_PATTERN.match(text):
        line.label = "footnote"
    elif is_list_start(line, body_size):
        line.label = "list_item"
    elif ratio >= 1.4 and len(text) <= 100 and any(c.isalpha() for c in text):
        line.label = "section_header"
    elif body.heading_face(line) and ratio >= 0.95 and len(text) <= 100 and not sentence:
        line.label = "section_header"
    elif ratio >= 1.08 and len(text) <= 60 and not sentence:
        # A short line set a little larger than the text in both scripts: a subheading in a
        # plain weight.
        line.label = "section_header"


def join_heading_lines(lines):
    """A heading set over two lines is one heading: a line right below a heading, in its size,
    weight and face, starting where it starts, that opens no numbered heading or list of its
    own, continues it. Returns the lines left."""
    kept = []
    for line in sorted(lines, key=lambda l: (l.box[1], l.box[0])) if lines else []:
        previous = kept[-1] if kept else None
        if (previous is not None and previous.label in ("section_header", "title") and not line.vertical
                and not previous.vertical and not previous.turned and not line.turned
                and line.label in ("text", "section_header") and abs(line.size - previous.size) < 0.3
                and line.bold == previous.bold and line.face == previous.face
                and abs(line.box[0] - previous.box[0]) <= 0.5 * line.size
                and line.box[1] - previous.box[3] <= 0.5 * line.size
                and not previous.text.endswith(SENTENCE_ENDS)
                and SUBSECTION_PATTERN.match(line.text) is None and SECTION_PATTERN.match(line.text) is None
                and LIST_PATTERN.match(line.text) is None):
            previous.text = previous.text + " " + line.text
            previous.box = union([previous.box, line.box])
            previous.count += line.count
            previous.bold_count += line.bold_count
            continue
        kept.append(line)
    order = {id(l): k for k, l in enumerate(lines)}
    return sorted(kept, key=lambda l: order[id(l)])


def mark_title(lines, body, heading_sizes):
    """The first page's title: its largest line, set well above the body and larger than any
    other heading of the book, above the rest of the page's text, is the document's title (a
    first section heading set like the others is no title). On a title page (a few short lines,
    no sentence, and nothing else) its largest line is the title whatever the chapters' size, and the other
    lines are no headings either: a release line, a date, an author. `heading_sizes` are the
    sizes of the book's section headers."""
    candidates = [l for l in lines if l.label in ("section_header", "text") and not l.turned]
    if not candidates:
        return
    top = max(candidates, key=lambda l: (l.size, -l.box[1]))
    # A page of body text is none, however short its lines (a Japanese line of a small page
    # holds some thirty characters): its sentences end in a full stop.
    title_page = len(candidates) <= 10 and all(len(l.text) <= 40 and not l.text.endswith(("。", "．"))
                                               for l in candidates)
    others = list(heading_sizes)
    if top.size in others:
        others.remove(top.size)
    if top.label != "section_header" or body.ratio(top) < 1.4 or (
            not title_page and top.size < max(others, default=0.0) + 0.5):
        return
    before = [l for l in candidates if l is not top and (l.box[3] <= top.box[1] if not top.vertical
                                                          else l.box[0] >= top.box[2])]
    if not title_page and before:
        return
    top.label = "title"
    if title_page:
        for line in candidates:
            if line is not top:
                line.label = "text"


def heading_level(text):
    match = SUBSECTION_PATTERN.match(text)
    if match:
        return min(6, match.group(1).replace("．", ".").count(".") + 1)
    if SECTION_PATTERN.match(text):
        return 2
    return 1


def text_blocks(lines, page_no):
    """Joins the body lines of a page into paragraphs, list items, captions and headings, in
    reading order."""
    body_lines = [l for l in lines
                  if l.label in ("text", "title", "section_header", "list_item", "caption", "footnote")]
    horizontal = sorted((l for l in body_lines if not l.vertical), key=lambda l: (l.box[1], l.box[0]))
    vertical = sorted((l for l in body_lines if l.vertical), key=lambda l: (-l.box[2], l.box[1]))
    text_lines = [l for l in horizontal if l.label == "text"]

    def column_right(left, size):
        """Where the lines of the column starting at `left` usually end."""
        rights = sorted(l.box[2] for l in text_lines if left - 2 * size <= l.box[0] <= left + 3 * size)
        return rights[(len(rights) * 9) // 10] if rights else left

    # Where the columns of vertical text usually start and end.
    # A column ending in a full stop or a comma may hang it below the foot (Writer does): the
    # foot is where the others end.
    feet = sorted(l.box[3] for l in vertical if l.label == "text" and not l.text.endswith(("。", "、", "，", "．")))
    feet = feet or sorted(l.box[3] for l in vertical if l.label == "text")
    heads = sorted(l.box[1] for l in vertical if l.label == "text")
    column_ends = (heads[len(heads) // 10] if heads else None, feet[(len(feet) * 9) // 10] if feet else None)

    blocks = []
    frames = {}
    for line in horizontal + vertical:
        if line.frame is not None:
            # The lines of a ruled box (a code listing, a note) are one block of their own.
            if line.frame in frames:
                frames[line.frame].lines.append(line)
            else:
                block = Block("text", page_no, line.box, label="text", lines=[line])
                block.source = line.source
                frames[line.frame] = block
                blocks.append(block)
            continue
        # The line may carry on any block still open above it: on a page of two columns the
        # lines of both come in turns.
        target = next((b for b in reversed(blocks[-12:])
                       if b.vertical == line.vertical and b.lines[0].frame is None
                       and continues(b, line, column_right, column_ends)), None)
        if target is not None:
            target.lines.append(line)
            continue
        block = Block("text", page_no, line.box, label=line.label, lines=[line])
        block.vertical = line.vertical
        block.source = line.source
        blocks.append(block)
    for block in blocks:
        finish_text_block(block)
    return blocks


# The most a paragraph's next line stands below the last, baseline to baseline and between
# their boxes, in ems: Writer's 150 % spacing of Noto CJK (writer-manual) sets lines 2.17 em
# apart, 1.17 em between their em boxes; TeX's leading is 1.2 to 1.8 em, and a blank line
# between paragraphs makes it twice that.
LINE_PITCH = 2.3
LINE_GAP = 1.25


def continues(block, line, column_right, column_ends):
    """True when `line` carries on the block: the next line of a paragraph, a caption, a
    footnote, a heading, or the run-on line of a list entry. `column_ends`: where the page's
    vertical columns usually start and end (None without any)."""
    last = block.lines[-1]
    if not same_size(line, last):
        return False
    if line.vertical:
        # The next column of a paragraph starts at the head of the text where the column before
        # it starts, and that one ran on to the foot: a paragraph ends in a short column.
        gap = last.box[0] - line.box[0]
        head = min(line.box[1] if column_ends[0] is None else column_ends[0], min(l.box[1] for l in block.lines))
        foot = max(0.0 if column_ends[1] is None else column_ends[1], max(l.box[3] for l in block.lines))
        # Where the paragraph's first column was indented, the document indents its
        # paragraphs: a column that is not indented carries on the one before, even when that
        # one stopped short of the foot (a browser neither justifies nor fills a column it may
        # not end with a full stop).
        indented = block.lines[0].box[1] > head + 0.5 * line.size
        short = COLUMN_PARAMS.unjustified_shortfall if indented else COLUMN_PARAMS.justified_shortfall
        return (block.label in ("text", "footnote") and line.label == block.label
                and 0 < gap <= COLUMN_PARAMS.column_pitch * line.size and abs(line.box[1] - head) <= 0.5 * line.size
                and last.box[3] >= foot - short * line.size)
    if block.label in ("section_header", "title"):
        allowed = line.label == block.label
    elif block.label in ("text", "footnote"):
        allowed = line.label == block.label or (block.label == "footnote" and line.label == "text")
    elif block.label in ("caption", "list_item"):
        allowed = line.label == "text"
    else:
        allowed = False
    if not allowed:
        return False
    pitch = line.box[1] - last.box[1]
    if not (0 < pitch <= LINE_PITCH * line.size and line.box[1] - last.box[3] <= LINE_GAP * line.size):
        return False
    left = min(l.box[0] for l in block.lines)
    right = max(l.box[2] for l in block.lines)
    if line.box[0] >= right or line.box[2] <= left:
        return False  # another column
    if block.label == "caption":
        return caption_continues(block, line)
    if block.label == "list_item":
        # Run-on lines of an entry are indented past its marker.
        return line.box[0] >= block.lines[0].box[0] + 0.5 * line.size
    if block.label == "footnote":
        # Run-on lines of a note may hang past its number; a new note starts with its own.
        return line.label == "text" and line.box[0] >= block.lines[0].box[0] - 0.5 * line.size
    if block.label in ("section_header", "title"):
        return True
    # A paragraph ends at a short line; the next one may start indented.
    short = last.box[2] < left + 0.75 * (max(column_right(left, line.size), right) - left)
    indented = line.box[0] > last.box[0] + 0.5 * line.size
    return not short and not indented


def caption_continues(block, line):
    """A caption runs on only as its own wrapped lines: close below, not indented, within its
    width, after a line that ran the caption's width. The paragraph after it is text."""
    last = block.lines[-1]
    left = min(l.box[0] for l in block.lines)
    right = max(l.box[2] for l in block.lines)
    size = line.size
    return (line.centre[1] - last.centre[1] <= 1.7 * size
            and left - 0.5 * size <= line.box[0] <= last.box[0] + 0.5 * size
            and line.box[2] <= right + 1.0 * size
            and last.box[2] >= right - 1.0 * size)


def join_caption_labels(lines):
    """Joins a caption's label and number ("図 1", "表1", "Figure 2.1") with its title where the
    text layer gives them apart on one baseline (the title set smaller, or in another font)."""
    for line in lines:
        if line.vertical or CAPTION_LABEL_ONLY.match(line.text) is None or getattr(line, "joined", False):
            continue
        title = min((o for o in lines if o is not line and not o.vertical and not getattr(o, "joined", False)
                     and abs(o.centre[1] - line.centre[1]) < 0.4 * line.size
                     and 0 <= o.box[0] - line.box[2] <= 2.5 * line.size),
                    key=lambda o: o.box[0] - line.box[2], default=None)
        if title is None:
            continue
        line.text = line.text + " " + title.text
        line.box = union([line.box, title.box])
        title.joined = True
    return [l for l in lines if not getattr(l, "joined", False)]


def framed_text(lines):
    """The text of a ruled box: a line that stops short of the box's right side (a listing's
    line, a note's title) ends with a line break, a wrapped line runs on."""
    right = max(l.box[2] for l in lines)
    text = ""
    for previous, line in zip([None] + lines, lines):
        if previous is not None:
            text += "\n" if previous.box[2] < right - 2 * previous.size else ""
        text = join_pieces([text, line.text]) if text and not text.endswith("\n") else text + line.text
    return text


def finish_text_block(block):
    block.box = union([l.box for l in block.lines])
    if block.lines[0].frame is not None and len(block.lines) > 1:
        block.orig = framed_text(block.lines)
    else:
        block.orig = join_pieces(l.text for l in block.lines)
    block.text = block.orig
    block.vertical = any(l.vertical for l in block.lines)
    if block.label == "section_header":
        block.level = heading_level(block.text)
    elif block.label == "list_item":
        match = LIST_PATTERN.match(block.orig)
        if match:
            block.marker = match.group("marker")
            block.text = match.group("rest")
            block.enumerated = bool(re.match(r"^\(?[0-9０-９①-⑳]", block.marker))


def furniture_blocks(lines, page_no, label):
    blocks = []
    for line in sorted((l for l in lines if l.label == label), key=lambda l: (l.box[1], l.box[0])):
        block = Block("text", page_no, line.box, label=label, lines=[line])
        block.source = line.source
        finish_text_block(block)
        blocks.append(block)
    return blocks


def attach_captions(blocks, floating):
    """Gives captions to the pictures and tables of their page: a table caption to a table, a
    figure caption to a picture, nearest pairs first, one caption to an item."""

    def distance(block, item):
        if block.box[1] >= item.box[3]:
            return block.box[1] - item.box[3]
        if block.box[3] <= item.box[1]:
            return item.box[1] - block.box[3]
        return 0.0

    pairs = []
    for position, block in enumerate(blocks):
        if block.label != "caption":
            continue
        wanted = "table" if TABLE_CAPTION_PATTERN.match(block.text) else "picture"
        reach = 3 * max(l.size for l in block.lines) + 24
        for item in floating:
            if item.kind == wanted and distance(block, item) <= reach:
                pairs.append((distance(block, item), position, block, item))
    taken_blocks, taken_items = set(), set()
    for _, _, block, item in sorted(pairs, key=lambda pair: (pair[0], pair[1])):
        if id(block) in taken_blocks or id(item) in taken_items:
            continue
        taken_blocks.add(id(block))
        taken_items.add(id(item))
        item.captions.append(block)
        blocks.remove(block)


# A running head (foot) is the outermost line of its band: a horizontal line of at least
# STACKED_LINE_CHARACTERS characters that overlaps it across and stands beyond it, its centre at
# least STACKED_LINE_OFFSET of its height further out, makes it a line of the text. Set by the
# grey 300 dpi scans of the maint-guide-ja chapters printed by WeasyPrint (the first body line
# under the running head, 1.55 leading, was taken for a second head on 6 of 29 pages, a footnote
# over the running foot for a foot on 2) and of the office-suite handbook (a paragraph's last line
# at the head of its page, its box overlapping the line above by a third on the turned scan).
STACKED_LINE_CHARACTERS = 2
STACKED_LINE_OFFSET = 0.5


def outermost_in_band(line, lines, head):
    """Whether no other horizontal line of the page stands above (`head`) or below `line` and
    across it: a specks' line of one character at the paper's edge doesn't count."""
    height = max(line.box[3] - line.box[1], 1e-6)
    for other in lines:
        if other is line or other.vertical or len("".join(other.text.split())) < STACKED_LINE_CHARACTERS:
            continue
        if min(line.box[2], other.box[2]) <= max(line.box[0], other.box[0]):
            continue
        offset = (line.centre[1] - other.centre[1]) if head else (other.centre[1] - line.centre[1])
        if offset >= STACKED_LINE_OFFSET * height:
            return False
    return True


def ocr_blocks(lines, page_no, page_height):
    """Paragraphs of recognised lines, furniture by position. Horizontal lines follow
    Tesseract's own paragraphs; a vertical column continues the paragraph when the column
    before it runs to the foot of the text and it starts at the head of the text (a new
    paragraph is indented or follows a short column)."""
    # The head and foot of the text block, robust against a stray column that runs long.
    tops = sorted(l.box[1] for l in lines if l.vertical)
    bottoms = sorted(l.box[3] for l in lines if l.vertical)
    head = tops[len(tops) // 4] if tops else 0
    foot = bottoms[(len(bottoms) * 3) // 4] if bottoms else 0
    def apart(line, below):
        """True when the nearest other line below (above) is at least a line's height away:
        a running head stands apart, the first line of a paragraph doesn't."""
        height = line.box[3] - line.box[1]
        gaps = [(o.box[1] - line.box[3]) if below else (line.box[1] - o.box[3])
                for o in lines if o is not line]
        gaps = [g for g in gaps if g > -0.3 * height]
        return not gaps or min(gaps) >= 0.5 * height

    def outside_the_columns(line, below):
        """True when a horizontal line ends above the head (starts below the foot) of a page's
        columns: a vertical book's running head or folio, however close it stands to them (the
        head of novel-tate's spread scans ends 0.4 of its height above the columns)."""
        if not tops:
            return False
        return line.box[3] <= head if below else line.box[1] >= foot

    def position_label(line):
        if line.label in ("section_header", "title", "page_header", "page_footer"):
            return line.label  # a heading found by its ink or size, a running head by its pages
        centre_y = line.centre[1] / page_height
        if centre_y <= 0.105 and not line.vertical and (
                (apart(line, True) and outermost_in_band(line, lines, True)) or outside_the_columns(line, True)):
            return "page_header"
        if centre_y >= 0.895 and not line.vertical and (
                (apart(line, False) and outermost_in_band(line, lines, False)) or outside_the_columns(line, False)):
            return "page_footer"
        return "text"

    # A page whose every line sits in the head or foot band has no running heads, only text.
    labels = [position_label(l) for l in lines]
    if not set(labels) - {"page_header", "page_footer"}:
        labels = ["text"] * len(lines)
    blocks = []
    current = None
    for line, label in zip(lines, labels):
        if label == "text" and current is not None and current.label == "text":
            last = current.lines[-1]
            if line.vertical and last.vertical:
                size = max(line.size, 1.0)
                continues = (last.box[3] >= foot - 1.0 * size
                             and line.box[1] <= head + 0.5 * size
                             and 0 <= last.box[0] - line.box[2] + 0.5 * size <= 2.0 * size)
            else:
                continues = not line.vertical and not last.vertical and last.paragraph == line.paragraph
            if continues:
                current.lines.append(line)
                continue
        block = Block("text", page_no, line.box, label=label, lines=[line])
        block.source = "tesseract"
        blocks.append(block)
        current = block if label == "text" else None
    for block in blocks:
        finish_text_block(block)
        block.vertical = any(l.vertical for l in block.lines)
    order = {"page_header": 0, "text": 1, "section_header": 1, "title": 1, "page_footer": 2}
    return sorted(blocks, key=lambda b: order[b.label])




def reading_order(blocks):
    """Blocks of a horizontal page in reading order: cut the page along a horizontal gap that no
    block crosses (top part first), else along a vertical gap (left part first), recursively;
    blocks that no gap separates go top to bottom. A page of two columns is read column by
    column, with full-width headings and figures between them in place."""
    if len(blocks) <= 1:
        return list(blocks)
    for axis in (1, 0):
        ordered = sorted(blocks, key=lambda b: (b.box[axis], b.box[1 - axis]))
        groups, end = [[ordered[0]]], ordered[0].box[axis + 2]
        for block in ordered[1:]:
            # A gap of at least a point: touching or overlapping blocks stay together.
            if block.box[axis] > end + 1.0:
                groups.append([block])
            else:
                groups[-1].append(block)
            end = max(end, block.box[axis + 2])
        if len(groups) > 1:
            return [b for group in groups for b in reading_order(group)]
    return sorted(blocks, key=lambda b: (b.box[1], b.box[0]))
