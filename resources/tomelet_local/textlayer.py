"""Reading a page's text layer as typesetting software writes it: control characters and
unmapped glyphs mended, the two scripts of a Japanese line measured apart, the face a line is
set in, and the glyphs of vertical text (which the library gives one by one) joined into
columns."""

import difflib
import functools
import html
import math
import re
import shutil
import subprocess
import unicodedata

from .common import dying_with_this_process

# C0 controls other than tab and line breaks: a symbol font without a character map gives
# its glyph numbers as these (U+000E, U+000F, U+001B …); they are no text of the book.
CONTROL_PATTERN = re.compile(r"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]")
# The vertical presentation forms (︵︶︑︒ …) that a vertical font's character map gives, and
# the characters they stand for in Japanese text (full-width, where compatibility decomposition
# would give ASCII brackets and commas).
HORIZONTAL_FORMS = dict(zip(
    range(0xFE10, 0xFE1A), "，、。：；！？〖〗…")) | dict(zip(
    range(0xFE30, 0xFE50), "‥—–＿＿（）｛｝〔〕【】《》〈〉「」『』﹅﹆［］‾‾‾‾＿＿＿"))
# The ideographs the CJK Radicals Supplement stands for (the character database's
# EquivalentUnifiedIdeograph.txt, Unicode 15.0), in pairs: a font whose subset maps a glyph it
# shares between 長 and ⻑ to the radical. The Kangxi radicals fold by their compatibility
# decomposition, which the database gives.
RADICAL_SUPPLEMENT_IDEOGRAPHS = dict(zip(*[iter(
    "⺁厂⺂乛⺃乚⺄乙⺅亻⺆冂⺇𠘨⺈刀⺉刂⺊卜⺋㔾⺌小⺍小⺎兀⺏尣⺐尢⺑𡯂⺒巳⺓幺⺔彑⺕𫜹⺖忄⺗心⺘扌"
    "⺙攵⺛旡⺜日⺝月⺞歺⺟母⺠民⺡氵⺢氺⺣灬⺤爫⺥爫⺦丬⺧牛⺨犭⺩王⺪𤴔⺫目⺬示⺭礻⺮𥫗⺯糹⺰纟⺱罓"
    "⺲罒⺳㓁⺴冗⺵𦉫⺶羊⺷𦍌⺸𦍋⺹耂⺺肀⺻聿⺼肉⺽𦥑⺾艹⺿艹⻀艹⻁虎⻂衤⻃覀⻄西⻅见⻆角⻇𧢲⻈讠⻉贝"
    "⻊𧾷⻋车⻌辶⻍辶⻎辶⻏邑⻐钅⻑長⻒镸⻓长⻔门⻕𨸏⻖阝⻗雨⻘青⻙韦⻚页⻛风⻜飞⻝食⻞𩙿⻟飠⻠饣⻡𩠐"
    "⻢马⻣骨⻤鬼⻥鱼⻦鸟⻧卤⻨麦⻩黄⻪黾⻫斉⻬齐⻭歯⻮齿⻯竜⻰龙⻱龜⻲亀⻳龟"
    )] * 2))
# Radicals whose glyph Japanese fonts share with another ideograph than the database names
# (IPAex Gothic and Mincho, Noto Sans CJK JP): the page shows that one (戸, not 戶).
JAPANESE_RADICAL_IDEOGRAPHS = {"\u2f3e": "戸", "\u2fca": "黒", "\u2eab": "罒", "\u2ecf": "阝", "\u2e97": "㣺"}
# The characters a font's character map may give in place of what the page shows: vertical
# presentation forms, radicals, CJK compatibility ideographs. Nothing else is folded: full-width
# Latin (ＡＢＣ), circled numbers, ㈱ and half-width kana are the book's own characters, which
# compatibility normalisation would change.
COMPATIBILITY_FORMS = re.compile(
    "[\ufe10-\ufe19\ufe30-\ufe4f\u2e80-\u2eff\u2f00-\u2fdf\uf900-\ufaff\U0002f800-\U0002fa1f]")
REPLACEMENT = "\ufffd"
# A page showing an image whose text is at least this share drawn invisibly (render mode 3 or
# 7) is a scan with the layer a recognition program laid under it (a scanner's own software,
# OCRmyPDF): the application reads such a page by its image, as it reads a scan without a
# layer (its own kMaximumInvisibleShare), and the page is laid out from that reading.
RECOGNITION_LAYER_MINIMUM_INVISIBLE_SHARE = 0.5

MONO_FACE = re.compile(r"mono|courier|typewriter|consol|code|^cmtt|^lmtt|\btt", re.IGNORECASE)
SANS_FACE = re.compile(r"gothic|goth|sans|helvet|arial|\bgt|kaku|heiti|hei\b|noto ?sans|ud ?kaku|-gt|_gt",
                       re.IGNORECASE)
BOLD_FACE = re.compile(r"bold|heavy|black|demi|semibold|extrabold|ultra|\bbd\b|-b$|-w[6-9]$|-eb$|-h$",
                       re.IGNORECASE)


def invisible_text_share(page):
    """The share of the page's text characters drawn invisibly, or None when it has no text."""
    visible = invisible = 0
    for span in page.get_texttrace():
        count = sum(1 for c in span.get("chars", ()) if not chr(c[0]).isspace())
        # The trace's type is what the render mode paints: 3 for text that paints nothing.
        if span.get("type") == 3 or span.get("opacity", 1) == 0:
            invisible += count
        else:
            visible += count
    if visible + invisible == 0:
        return None
    return invisible / (visible + invisible)


def has_recognition_layer(page):
    """True when the page is a scan under a recognition program's invisible text layer."""
    if not page.get_images():
        return False
    share = invisible_text_share(page)
    return share is not None and share >= RECOGNITION_LAYER_MINIMUM_INVISIBLE_SHARE


def without_controls(text):
    return CONTROL_PATTERN.sub("", text)


def _unified_character(match):
    c = match.group(0)
    code = ord(c)
    if 0xFE10 <= code <= 0xFE4F:
        return HORIZONTAL_FORMS.get(code, c)  # the sesame dots ﹅﹆ have no other form and stay
    if c in JAPANESE_RADICAL_IDEOGRAPHS:
        return JAPANESE_RADICAL_IDEOGRAPHS[c]
    if code <= 0x2EFF:
        return RADICAL_SUPPLEMENT_IDEOGRAPHS.get(c, c)
    if code <= 0x2FDF:
        return unicodedata.normalize("NFKC", c)  # a Kangxi radical's decomposition is its ideograph
    # A compatibility ideograph's canonical decomposition is the unified one; the twelve that are
    # unified ideographs themselves (﨑 …) have none and stay.
    return unicodedata.normalize("NFC", c)


def unified_characters(text):
    """The text with the characters it shows where the character map gave a compatibility form
    of one: the horizontal character for a vertical presentation form, the unified ideograph for
    a radical or a compatibility ideograph. Every text the document stores goes through this."""
    return text if text.isascii() else COMPATIBILITY_FORMS.sub(_unified_character, text)


@functools.lru_cache(maxsize=None)
def _wide_pattern():
    """East Asian wide and full-width characters (east_asian_width W and F) as one character
    class, built once from the character database: counting them a line at a time is much
    faster than a character at a time. Built when first asked for, not on import: going through
    the database takes longer than the rest of starting up, and a scanned book has no text
    layer to count."""
    ranges, start = [], None
    for code in range(0x1100, 0x20000):
        wide = unicodedata.east_asian_width(chr(code)) in ("W", "F")
        if wide and start is None:
            start = code
        elif not wide and start is not None:
            ranges.append((start, code - 1))
            start = None
    if start is not None:
        ranges.append((start, 0x1FFFF))
    ranges.append((0x20000, 0x3FFFD))  # the supplementary ideographs, wide throughout
    return re.compile("[" + "".join(f"\\U{a:08x}-\\U{b:08x}" for a, b in ranges) + "]")


SPACE_PATTERN = re.compile(r"\s")


def wide_count(text):
    """How many East Asian wide characters `text` holds."""
    return 0 if text.isascii() else len(_wide_pattern().findall(text))


def narrow_count(text, wide=None):
    """How many other characters, spaces aside (`wide`: the wide count, when known)."""
    return len(text) - len(SPACE_PATTERN.findall(text)) - (wide_count(text) if wide is None else wide)


def span_counts(span):
    """The span's (wide, narrow) character counts, counted once."""
    counts = span.get("_counts")
    if counts is None:
        wide = wide_count(span["text"])
        counts = span["_counts"] = (wide, narrow_count(span["text"], wide))
    return counts


@functools.lru_cache(maxsize=1024)
def face_of(font_name):
    """"mono", "sans" or "serif": the face a font name tells."""
    name = font_name.split("+", 1)[-1]
    if MONO_FACE.search(name):
        return "mono"
    if SANS_FACE.search(name):
        return "sans"
    return "serif"


@functools.lru_cache(maxsize=1024)
def bold_name(font_name):
    return BOLD_FACE.search(font_name.split("+", 1)[-1]) is not None


def is_bold_span(span):
    return bool(span.get("flags", 0) & 16) or bold_name(span.get("font", ""))


def script_sizes(spans):
    """The size most of a line's East Asian characters are set in and that of the rest (None
    for a script the line lacks): Japanese typesetting scales the kanji font below the Latin
    one, so a line is compared with the body script by script."""
    weights = {True: {}, False: {}}
    for span in spans:
        size = round(span["size"], 1)
        wide, narrow = span_counts(span)
        for flag, amount in ((True, wide), (False, narrow)):
            if amount:
                weights[flag][size] = weights[flag].get(size, 0) + amount
    result = []
    for wide in (True, False):
        table = weights[wide]
        result.append(max(table.items(), key=lambda item: (item[1], item[0]))[0] if table else None)
    return tuple(result)


def majority_face(spans):
    """The face (see face_of) most of the line's East Asian characters are set in, else most of
    its characters; and whether most characters are bold."""
    counts, wide_counts, bold, total = {}, {}, 0, 0
    for span in spans:
        wide, narrow = span_counts(span)
        count = wide + narrow
        face = face_of(span.get("font", ""))
        counts[face] = counts.get(face, 0) + count
        wide_counts[face] = wide_counts.get(face, 0) + wide
        total += count
        if is_bold_span(span):
            bold += count
    table = wide_counts if sum(wide_counts.values()) else counts
    face = max(table.items(), key=lambda item: item[1])[0] if table else "serif"
    return face, bold * 2 > total


class PopplerText:
    """Words of poppler's own extraction of a page (pdftotext -bbox), asked for only where the
    library has a glyph without a character: poppler reads more fonts' encodings. Pages are
    read a stretch at a time, so a book with many such pages starts few processes."""

    STRETCH = 4
    WORD = re.compile(r'<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">(.*?)</word>')

    def __init__(self, path):
        self.path = path
        self.pages = {}

    def words(self, page_number):
        if page_number not in self.pages:
            self._read(page_number, page_number + self.STRETCH - 1)
        return self.pages.get(page_number, [])

    def _read(self, first, last):
        for number in range(first, last + 1):
            self.pages.setdefault(number, [])
        program = shutil.which("pdftotext")
        if program is None:
            return
        try:
            result = subprocess.run(dying_with_this_process([program, "-q", "-bbox", "-f", str(first), "-l",
                                                             str(last), self.path, "-"]),
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120, check=False)
        except (OSError, subprocess.TimeoutExpired):
            return
        pages = result.stdout.decode("utf-8", "replace").split("<page ")[1:]
        for number, page in zip(range(first, last + 1), pages):
            self.pages[number] = [([float(match.group(i)) for i in range(1, 5)], html.unescape(match.group(5)))
                                  for match in self.WORD.finditer(page)]


POPPLER_LINE = re.compile(r'<line xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">(.*?)</line>',
                          re.S)
POPPLER_WORD = re.compile(r'<word [^>]*>(.*?)</word>', re.S)


def poppler_lines(path, page_number):
    """The lines of a page as poppler reads them (pdftotext -bbox-layout): (box, text) each, the
    box in top-left page coordinates; none when poppler can't be run or reads nothing."""
    program = shutil.which("pdftotext")
    if program is None:
        return []
    try:
        result = subprocess.run(dying_with_this_process([program, "-q", "-bbox-layout", "-f", str(page_number), "-l",
                                                         str(page_number), path, "-"]), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120, check=False)
    except (OSError, subprocess.TimeoutExpired):
        return []
    lines = []
    for match in POPPLER_LINE.finditer(result.stdout.decode("utf-8", "replace")):
        text = " ".join(html.unescape(w) for w in POPPLER_WORD.findall(match.group(5))).strip()
        if text:
            lines.append(([float(match.group(i)) for i in range(1, 5)], text))
    return lines


def mend_replacements(text, box, poppler_words):
    """`text` with its U+FFFD characters replaced by what poppler reads in the same place:
    poppler's words inside the line's box, aligned with the line character by character; a
    replacement character poppler has nothing for stays out."""
    if REPLACEMENT not in text:
        return text
    inside = [w for w in poppler_words
              if box[0] - 1 <= (w[0][0] + w[0][2]) / 2 <= box[2] + 1
              and box[1] - 1 <= (w[0][1] + w[0][3]) / 2 <= box[3] + 1]
    theirs = " ".join(w[1] for w in sorted(inside, key=lambda w: (round(w[0][1]), w[0][0])))
    mended = []
    matcher = difflib.SequenceMatcher(None, text, theirs, autojunk=False)
    for operation, a0, a1, b0, b1 in matcher.get_opcodes():
        ours = text[a0:a1]
        if operation == "equal" or REPLACEMENT not in ours:
            mended.append(ours)
        elif operation == "replace":
            # Poppler's characters for this stretch, unless they are more than two for each of
            # ours (then its box held other text, not the glyphs'): those stay out.
            segment = theirs[b0:b1]
            if len(segment.strip()) <= 2 * len(ours) and not any(c.isspace() for c in segment.strip()):
                mended.append(segment.strip().replace(REPLACEMENT, ""))
            else:
                mended.append(ours.replace(REPLACEMENT, ""))
        # A replacement character that poppler reads as nothing is dropped.
    return "".join(mended).replace(REPLACEMENT, "")


def join_vertical_glyphs(glyphs, params=None):
    """Vertical text as columns: the library gives each glyph of a vertical font as a line of
    its own. A glyph continues a column when it stands below the column's last glyph, in line
    with it and in the same size; a gap of about one character (a space in a heading) is kept as
    a space. `glyphs` are (text, box, size, face, bold) with boxes in top-left page
    coordinates; returns lists of them, one a column run, top to bottom. The thresholds are
    `params` (glyphcolumns.COLUMN_PARAMS by default)."""
    if params is None:
        from .glyphcolumns import COLUMN_PARAMS as params
    columns = []
    # The open columns by the point their last glyph's centre falls in, so a glyph looks at the
    # columns around its own centre only.
    by_centre = {}
    reach = params.centre_offset
    for glyph in sorted(glyphs, key=lambda g: (g[1][1], -g[1][2])):
        box, size = glyph[1], glyph[2]
        centre = (box[0] + box[2]) / 2
        best = None
        for key in range(math.floor(centre - reach * size), math.floor(centre + reach * size) + 1):
            for column in by_centre.get(key, ()):
                last_box, last_size = column[-1][1], column[-1][2]
                if abs(last_size - size) > params.size_ratio * max(size, last_size):
                    continue
                if abs((last_box[0] + last_box[2]) / 2 - centre) > reach * size:
                    continue
                if -params.overlap * size <= box[1] - last_box[3] <= params.gap * size:
                    best = column
                    break
            if best is not None:
                break
        if best is None:
            best = [glyph]
            columns.append(best)
        else:
            last_box = best[-1][1]
            by_centre[math.floor((last_box[0] + last_box[2]) / 2)].remove(best)
            best.append(glyph)
        by_centre.setdefault(math.floor(centre), []).append(best)
    return columns
