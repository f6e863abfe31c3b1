"""What a page's drawn paths cover, and pages whose text is drawn as paths.

The PDF library lists each path with the box of the path itself. A path painted inside a clipping
path shows only where the two overlap: HTML typesetters paint a code block's background as a
rectangle the size of the page inside a clip the size of the block. The clips are read here from
the page's content streams, a small interpreter of the path, clip and graphics-state operators,
and each listed path's box is cut to its clip. When the paths read don't line up with the library's
list (content the interpreter doesn't follow), the library's boxes are kept as they are.
"""

import re

# Tokens of a content stream: strings and dictionaries are skipped whole (their bytes would read
# as operators), inline images too.
_TOKEN = re.compile(rb"""
    (?P<space>[\x00\t\n\x0c\r ]+|%[^\r\n]*)
  | (?P<number>[+-]?(?:\d+\.?\d*|\.\d+))
  | (?P<name>/[^\x00\t\n\x0c\r ()<>\[\]{}/%]*)
  | (?P<string>\()
  | (?P<hex><[0-9A-Fa-f\x00\t\n\x0c\r ]*>)
  | (?P<open><<|\[)
  | (?P<close>>>|\])
  | (?P<operator>[A-Za-z'"*]+)
  | (?P<other>.)
""", re.VERBOSE | re.DOTALL)
_INLINE_IMAGE_END = re.compile(rb"[\x00\t\n\x0c\r ]EI(?=[\x00\t\n\x0c\r ]|$)")

_PAINT = {b"S", b"s", b"f", b"F", b"f*", b"B", b"B*", b"b", b"b*"}
# Forms nested deeper than this are not followed (a form may draw itself), and a page that takes
# more operators than this (forms drawing forms drawing forms) is not followed at all.
_MAXIMUM_FORM_DEPTH = 12
_MAXIMUM_OPERATORS = 2_000_000


class _TooMuchWork(Exception):
    pass
# A listed path's box may stand this far outside the box of its points (a stroke's width aside).
_TOLERANCE = 1.5
# The clips are read only on a page with a path at least this share of the page's area: what a
# clip cuts matters for large paths (a background the size of the page), and reading the
# content of a page of outlined glyphs costs about half a second.
CLIP_WORTH_AREA_SHARE = 0.02


def _multiply(m, n):
    """m then n, as PDF matrices [a b c d e f]."""
    return [m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3],
            m[2] * n[0] + m[3] * n[2], m[2] * n[1] + m[3] * n[3],
            m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]]


def _apply(m, x, y):
    return m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]


def _bounds(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return [min(xs), min(ys), max(xs), max(ys)]


def _intersect(a, b):
    if a is None:
        return b
    if b is None:
        return a
    return [max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3])]


def _string_end(data, start):
    """The index after the literal string opened at `start`."""
    depth, index = 0, start
    while index < len(data):
        byte = data[index]
        if byte == 0x5C:  # backslash
            index += 2
            continue
        if byte == 0x28:
            depth += 1
        elif byte == 0x29:
            depth -= 1
            if depth == 0:
                return index + 1
        index += 1
    return index


def _tokens(data):
    """(kind, value) of the content stream's operands and operators."""
    index, depth = 0, 0
    while index < len(data):
        match = _TOKEN.match(data, index)
        kind = match.lastgroup
        index = match.end()
        if kind == "string":
            index = _string_end(data, match.start())
            if depth == 0:
                yield "operand", None
        elif kind == "open":
            depth += 1
        elif kind == "close":
            depth = max(0, depth - 1)
            if depth == 0:
                yield "operand", None
        elif depth:
            continue
        elif kind == "number":
            yield "number", float(match.group())
        elif kind in ("name", "hex"):
            yield kind, match.group()
        elif kind == "operator":
            word = match.group()
            if word == b"ID":
                end = _INLINE_IMAGE_END.search(data, index)
                index = end.end() if end else len(data)
                continue
            yield "operator", word


class _Painted:
    """One painted path: the box of its points and of its clip, in PDF page space."""

    def __init__(self, box, clip, curved, width):
        self.box = box
        self.clip = clip
        self.curved = curved
        self.width = width


def _run(data, ctm, clip, forms, invoker, depth, painted, budget):
    """Follows one content stream, appending each painted path to `painted`; `budget` is the
    one-item list of operators left."""
    stack = []
    line_width = 1.0
    operands = []
    path = []        # points of the current path in page space
    curved = False
    pending_clip = False
    for kind, value in _tokens(data):
        if kind != "operator":
            operands.append(value)
            continue
        budget[0] -= 1
        if budget[0] < 0:
            raise _TooMuchWork()
        numbers = [v for v in operands if isinstance(v, float)]
        names = [v for v in operands if isinstance(v, bytes) and v.startswith(b"/")]
        operands = []
        if value == b"q":
            stack.append((ctm, clip, line_width))
        elif value == b"Q":
            if stack:
                ctm, clip, line_width = stack.pop()
        elif value == b"cm" and len(numbers) >= 6:
            ctm = _multiply(numbers[-6:], ctm)
        elif value == b"w" and numbers:
            line_width = numbers[-1]
        elif value == b"re" and len(numbers) >= 4:
            x, y, w, h = numbers[-4:]
            path += [_apply(ctm, x, y), _apply(ctm, x + w, y), _apply(ctm, x + w, y + h), _apply(ctm, x, y + h)]
        elif value in (b"m", b"l") and len(numbers) >= 2:
            path.append(_apply(ctm, *numbers[-2:]))
        elif value in (b"c", b"v", b"y") and len(numbers) >= 4:
            pairs = numbers[-6:] if value == b"c" and len(numbers) >= 6 else numbers[-4:]
            path += [_apply(ctm, pairs[i], pairs[i + 1]) for i in range(0, len(pairs), 2)]
            curved = True
        elif value in (b"W", b"W*"):
            pending_clip = True
        elif value in _PAINT or value == b"n":
            if path and value != b"n":
                scale = max(abs(ctm[0]) + abs(ctm[2]), abs(ctm[1]) + abs(ctm[3]))
                width = line_width * scale if value not in (b"f", b"F", b"f*") else 0.0
                painted.append(_Painted(_bounds(path), clip, curved, width))
            if pending_clip and path:
                clip = _intersect(clip, _bounds(path))
            path, curved, pending_clip = [], False, False
        elif value == b"Do" and names:
            form = forms.get((invoker, _name(names[-1])))
            if form is not None and depth < _MAXIMUM_FORM_DEPTH:
                xref, content, matrix, bbox = form
                inner = _multiply(matrix, ctm)
                inner_clip = clip
                if bbox is not None:
                    corners = [_apply(inner, bbox[0], bbox[1]), _apply(inner, bbox[2], bbox[1]),
                               _apply(inner, bbox[2], bbox[3]), _apply(inner, bbox[0], bbox[3])]
                    inner_clip = _intersect(clip, _bounds(corners))
                _run(content, inner, inner_clip, forms, xref, depth + 1, painted, budget)


def _name(token):
    """A name token's text, its #xx escapes read."""
    return re.sub(rb"#([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]), token[1:]).decode("latin-1")


def _numbers(text):
    try:
        return [float(v) for v in text.strip("[] ").split()]
    except ValueError:
        return None


def _page_forms(page):
    """{(xref of the page or form using it, name): (xref, content, matrix, bbox)} of the page's forms."""
    document = page.parent
    forms = {}
    for xref, name, invoker, _bbox in page.get_xobjects():
        if document.xref_get_key(xref, "Subtype")[1] != "/Form":
            continue
        matrix = _numbers(document.xref_get_key(xref, "Matrix")[1]) or []
        bbox = _numbers(document.xref_get_key(xref, "BBox")[1]) or []
        content = document.xref_stream(xref) or b""
        forms[(invoker or page.xref, name)] = (xref, content, matrix if len(matrix) == 6 else [1, 0, 0, 1, 0, 0],
                                               bbox if len(bbox) == 4 else None)
    return forms


def painted_paths(page):
    """The page's painted paths as the interpreter follows them, in painting order, in page
    coordinates: (box, clip box or None, curved, stroke width). None when a stream can't be read."""
    try:
        content = page.read_contents() or b""
        forms = _page_forms(page)
    except Exception:  # the library raises its own error kinds on broken objects
        return None
    painted = []
    try:
        _run(content, [1, 0, 0, 1, 0, 0], None, forms, page.xref, 0, painted, [_MAXIMUM_OPERATORS])
    except _TooMuchWork:
        return None
    matrix = page.transformation_matrix

    def to_page(box):
        if box is None:
            return None
        corners = [(box[0], box[1]), (box[2], box[1]), (box[2], box[3]), (box[0], box[3])]
        points = [(matrix.a * x + matrix.c * y + matrix.e, matrix.b * x + matrix.d * y + matrix.f)
                  for x, y in corners]
        return _bounds(points)

    return [(to_page(p.box), to_page(p.clip), p.curved, p.width) for p in painted]


def _agrees(listed, followed):
    """True when the library's box of a path is the box of the interpreter's path."""
    box, _clip, curved, width = followed
    slack = _TOLERANCE + width
    if not (listed[0] >= box[0] - slack and listed[1] >= box[1] - slack
            and listed[2] <= box[2] + slack and listed[3] <= box[3] + slack):
        return False
    # Control points reach past a curve; the box of a path of lines and rectangles is exact.
    return curved or (box[0] >= listed[0] - slack and box[1] >= listed[1] - slack
                      and box[2] <= listed[2] + slack and box[3] <= listed[3] + slack)


def clipped_boxes(page, listed):
    """The boxes `listed` (the library's path boxes, [x0, y0, x1, y1] in its order) cut to the clip
    each path is painted in: a path wholly clipped away has an empty box (x1 <= x0 or y1 <= y0).
    The boxes as they are when the page's paths don't line up with the list."""
    area = page.rect.width * page.rect.height
    if not any((box[2] - box[0]) * (box[3] - box[1]) >= CLIP_WORTH_AREA_SHARE * area for box in listed):
        return [list(box) for box in listed]
    followed = painted_paths(page)
    if followed is None or len(followed) != len(listed):
        return [list(box) for box in listed]
    result = []
    for box, path in zip(listed, followed):
        if not _agrees(box, path):
            return [list(b) for b in listed]
        cut = list(box) if path[1] is None else _intersect(list(box), path[1])
        # A clip around the path itself leaves its box as the library gave it.
        result.append(cut if any(abs(a - b) > _TOLERANCE for a, b in zip(cut, box)) else list(box))
    return result


# -- Pages whose text is drawn as paths -------------------------------------------------------

# A glyph drawn as a path is a fill at most this many points high and wide (a heading's glyph
# of 40 points fits, a figure's shape mostly doesn't), at least this high.
GLYPH_MAXIMUM_SIZE = 40.0
GLYPH_MINIMUM_SIZE = 1.0
# A page of outlined text has at least this many glyph fills, and they make this share of its
# paths: an outlined man page printed by paps has hundreds a page, nine in ten of its paths; a
# chart's markers and a table's rules stay well below both.
OUTLINED_MINIMUM_GLYPHS = 150
OUTLINED_MINIMUM_SHARE = 0.8


def is_glyph_fill(drawing):
    rect = drawing["rect"]
    return drawing.get("type") == "f" and GLYPH_MINIMUM_SIZE <= rect.height <= GLYPH_MAXIMUM_SIZE \
        and rect.width <= GLYPH_MAXIMUM_SIZE


def is_outlined_text_page(page):
    """True when the page's drawings are text drawn as paths: many fills of a glyph's size, most
    of what the page draws. Such a page is recognised as a scan is; its paths are no picture."""
    import fitz

    drawings = [{"rect": fitz.Rect(path["rect"]), "type": path.get("type")} for path in page.get_cdrawings()]
    glyphs = sum(1 for d in drawings if is_glyph_fill(d))
    return glyphs >= OUTLINED_MINIMUM_GLYPHS and glyphs >= OUTLINED_MINIMUM_SHARE * len(drawings)


# -- Fills painted behind text ----------------------------------------------------------------

# A shading's frame: drawings at most this thick lying along its edges, within this margin.
FRAME_THICKNESS = 2.5
FRAME_MARGIN = 3.0
# A shading is a light tint: every component at least this light (code blocks of HTML
# typesetters are #eee to #f8f8f8, a shaded note's tint is as light), and not white (a white fill
# is how many layouts blank out what lies behind a cover's label or a chapter's number, kept as
# the picture search finds it).
SHADING_DARKEST = 0.7
WHITE = 0.99


def is_shading_colour(fill):
    if not isinstance(fill, (tuple, list)) or not fill:
        return False
    components = [fill[0]] * 3 if len(fill) == 1 else list(fill[:3]) if len(fill) == 3 else None
    if len(fill) == 4:  # CMYK: the ink's darkness
        components = [1 - min(1.0, c + fill[3]) for c in fill[:3]]
    if components is None:
        return False
    return min(components) >= SHADING_DARKEST and min(components) < WHITE


def background_fills(drawings, lines):
    """Indices of the drawings that are shading behind text: a fill of a light tint holding at
    least one line of text whose only neighbours are its own frame (thin drawings along its edges). A code block's
    grey background and a shaded note are such fills; a chart's filled shapes touch its other
    shapes, and a labelled box of a diagram its arrows."""
    from .layout import BoxGrid, contains_point, intersects

    boxes = [[d["rect"].x0, d["rect"].y0, d["rect"].x1, d["rect"].y1] for d in drawings]
    centres = [l.centre for l in lines if l.label == "text"]
    grid = None
    found = set()
    for index, drawing in enumerate(drawings):
        box = boxes[index]
        if drawing.get("type") != "f" or not is_shading_colour(drawing.get("fill")) \
                or box[2] - box[0] < 2 or box[3] - box[1] < 2:
            continue
        if not any(contains_point(box, centre) for centre in centres):
            continue
        if grid is None:
            grid = BoxGrid(boxes, FRAME_MARGIN)
        outer = [box[0] - FRAME_MARGIN, box[1] - FRAME_MARGIN, box[2] + FRAME_MARGIN, box[3] + FRAME_MARGIN]

        def frame_or_apart(other):
            near = boxes[other]
            if not intersects(box, near, FRAME_MARGIN):
                return True
            thin = min(near[2] - near[0], near[3] - near[1]) <= FRAME_THICKNESS
            inside = near[0] >= outer[0] and near[1] >= outer[1] and near[2] <= outer[2] and near[3] <= outer[3]
            along = min(abs(near[0] - box[0]), abs(near[2] - box[2]), abs(near[1] - box[1]),
                        abs(near[3] - box[3])) <= FRAME_MARGIN
            return thin and inside and along

        if all(other == index or frame_or_apart(other) for other in grid.near(outer)):
            found.add(index)
    return found
