#!/usr/bin/env python3
"""Tomelet's document script, run by the application in a child process.

Commands:
  convert       PDF -> base DoclingDocument (+ a JSON object describing the conversion)
  enrich        base DoclingDocument + the application's enrichment document -> merged document
  encode-pages  a folder of %06d.jpg images -> %06d.webp images

`convert` uses Docling when it can be imported. Without it, the document is built from the PDF's
own text layer with PyMuPDF; pages without a text layer are recognised with the Tesseract program.
Every command exits with status 0 on success and with a non-zero status and a readable message on
its output otherwise.
"""

import argparse
import concurrent.futures
import datetime
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unicodedata

DOCLING_SCHEMA_NAME = "DoclingDocument"
DOCLING_SCHEMA_VERSION = "1.10.0"
ENRICHMENT_SCHEMA = "tomelet.docling-enrichment.v2"
ENRICHMENT_PREFIX = "#/body/meta/tomelet__enrichment"


class ScriptError(Exception):
    """A failure reported to the application as a message and exit status 1."""


# ---------------------------------------------------------------------------------------------
# Small helpers


def write_json(path, value, indent=None):
    """Writes JSON atomically: a temporary file beside `path`, then a rename."""
    folder = os.path.dirname(os.path.abspath(path)) or "."
    os.makedirs(folder, exist_ok=True)
    fd, temporary = tempfile.mkstemp(prefix=".tomelet-", suffix=".json", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as handle:
            json.dump(value, handle, ensure_ascii=False, indent=indent, allow_nan=False,
                      sort_keys=indent is None)
            handle.write("\n")
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def write_ndjson(path, records):
    folder = os.path.dirname(os.path.abspath(path)) or "."
    os.makedirs(folder, exist_ok=True)
    with open(path, "w", encoding="utf-8") as handle:
        for record in records:
            handle.write(json.dumps(record, ensure_ascii=False, sort_keys=True, allow_nan=False))
            handle.write("\n")


def read_json_object(path, what):
    try:
        with open(path, "rb") as handle:
            value = json.loads(handle.read().decode("utf-8"))
    except FileNotFoundError:
        raise ScriptError(f"{what} not found: {path}")
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise ScriptError(f"{what} is not valid JSON ({path}): {error}")
    if not isinstance(value, dict):
        raise ScriptError(f"{what} is not a JSON object: {path}")
    return value


def binary_hash(path):
    """The low 64 bits of the file's SHA-256, as Docling records the source file."""
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        for block in iter(lambda: handle.read(1 << 20), b""):
            digest.update(block)
    return int(digest.hexdigest()[-16:], 16)


def is_wide(character):
    return unicodedata.east_asian_width(character) in ("W", "F")


def join_pieces(pieces):
    """Joins line texts: no space between East Asian characters, one space between words."""
    result = ""
    for piece in pieces:
        piece = piece.strip()
        if not piece:
            continue
        if result and not is_wide(result[-1]) and not is_wide(piece[0]) and result[-1] != "-":
            result += " "
        result += piece
    return result


def ref(kind, index):
    return {"$ref": f"#/{kind}/{index}"}


# ---------------------------------------------------------------------------------------------
# The stand-in converter: a page model built from PyMuPDF, then written as a DoclingDocument

CAPTION_PATTERN = re.compile(
    r"^(図|表|写真|グラフ|Figure|Fig\.?|Table|Chart|Photo)\s*[0-9０-９IVXivx]+([.\-－‐][0-9０-９]+)?(\s|[:：.．]|$)")
TABLE_CAPTION_PATTERN = re.compile(r"^(表|Table)")
LIST_PATTERN = re.compile(
    r"^(?P<marker>[・•·●○■□◆◇▪‣\-–*]|\(?[0-9０-９]{1,3}[.)．）]|[①-⑳])\s*(?P<rest>\S.*)$")
FOOTNOTE_PATTERN = re.compile(r"^(\*|※|†|‡|注[0-9０-９]*|\(?[0-9０-９]{1,2}\))")
SUBSECTION_PATTERN = re.compile(r"^([0-9０-９]+(?:[.．][0-9０-９]+)+)\s")
SECTION_PATTERN = re.compile(r"^第\s*[0-9０-９一二三四五六七八九十百]+\s*節")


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


def page_lines(page):
    """The text-layer lines of a page. Spans on one baseline become one line."""
    lines = []
    data = page.get_text("dict", flags=0)
    for block in data.get("blocks", []):
        for raw in block.get("lines", []):
            spans = [s for s in raw.get("spans", []) if s.get("text", "").strip()]
            if not spans:
                continue
            text = "".join(s["text"] for s in spans).strip()
            size = max(s["size"] for s in spans)
            bold = any(("Bold" in s.get("font", "")) or (s.get("flags", 0) & 16) for s in spans)
            direction = raw.get("dir", (1.0, 0.0))
            vertical = abs(direction[1]) > abs(direction[0])
            lines.append(Line(text, raw["bbox"], size, bold, vertical, "pdf-text-layer"))
    return lines


def merge_baselines(lines):
    """Joins pieces of one printed line that the text layer gives apart (e.g. a contents entry
    and its page number)."""
    horizontal = sorted((l for l in lines if not l.vertical), key=lambda l: (l.centre[1], l.box[0]))
    merged = []
    for line in horizontal:
        previous = merged[-1] if merged else None
        if (previous is not None and abs(previous.centre[1] - line.centre[1]) < 0.3 * line.size
                and abs(previous.size - line.size) < 0.6 and line.box[0] >= previous.box[2] - 1):
            previous.text = previous.text + " " + line.text
            previous.box = union([previous.box, line.box])
            previous.bold = previous.bold and line.bold
            continue
        merged.append(line)
    return merged + [l for l in lines if l.vertical]


def body_font_size(all_lines):
    weights = {}
    for line in all_lines:
        key = round(line.size * 2) / 2
        weights[key] = weights.get(key, 0) + len(line.text)
    if not weights:
        return 10.0
    return max(weights.items(), key=lambda item: item[1])[0]


def find_tables(page, lines, consumed_drawings):
    """Ruled tables: three or more solid horizontal rules over the same width."""
    rules = []
    for index, drawing in enumerate(page.get_drawings()):
        rect = drawing["rect"]
        dashed = drawing.get("dashes") not in (None, "", "[] 0")
        if rect.height <= 2.5 and rect.width >= 40 and not dashed:
            rules.append((index, [rect.x0, rect.y0, rect.x1, rect.y1]))
    groups = []
    for index, box in rules:
        for group in groups:
            if abs(group[0][1][0] - box[0]) <= 3 and abs(group[0][1][2] - box[2]) <= 3:
                group.append((index, box))
                break
        else:
            groups.append([(index, box)])
    tables = []
    for group in groups:
        if len(group) < 3:
            continue
        box = union([b for _, b in group])
        inside = [l for l in lines if contains_point(box, l.centre) and not l.vertical]
        if len(inside) < 2:
            continue
        table = build_table(box, inside)
        if table is None:
            continue
        for line in inside:
            line.label = "table_cell"
        consumed_drawings.update(i for i, _ in group)
        tables.append(table)
    return tables


def build_table(box, lines):
    rows = []
    for line in sorted(lines, key=lambda l: l.centre[1]):
        if rows and abs(rows[-1][-1].centre[1] - line.centre[1]) < 0.5 * line.size:
            rows[-1].append(line)
        else:
            rows.append([line])
    for row in rows:
        row.sort(key=lambda l: l.box[0])
    column_count = max(len(row) for row in rows)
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

    table = Block("table", 0, box, label="table")
    table.num_rows = len(rows)
    table.num_cols = len(merged)
    for row_index, row in enumerate(rows):
        by_column = {}
        for line in row:
            by_column.setdefault(column_of(line), []).append(line)
        for column, members in sorted(by_column.items()):
            table.cells.append({
                "box": union([m.box for m in members]),
                "row": row_index,
                "col": column,
                "text": join_pieces(m.text for m in members),
                "header": row_index == 0 and all(m.bold for m in members),
            })
    return table


def find_pictures(page, lines, consumed_drawings, page_area):
    """Drawn figures and placed images, clustered into picture regions."""
    shapes = []
    for index, drawing in enumerate(page.get_drawings()):
        if index in consumed_drawings:
            continue
        rect = drawing["rect"]
        shapes.append(([rect.x0, rect.y0, rect.x1, rect.y1], rect.width >= 2 and rect.height >= 2))
    for info in page.get_image_info():
        box = list(info["bbox"])
        area = max(0.0, box[2] - box[0]) * max(0.0, box[3] - box[1])
        if area < 0.8 * page_area:
            shapes.append((box, True))
    clusters = [list(box) for box, solid in shapes if solid]
    changed = True
    while changed:
        changed = False
        for box, _ in shapes:
            for cluster in clusters:
                if intersects(cluster, box, 1.0) and not all(
                        cluster[i] <= box[i] if i < 2 else cluster[i] >= box[i] for i in range(4)):
                    cluster[:] = union([cluster, box])
                    changed = True
        combined = []
        for cluster in clusters:
            for other in combined:
                if intersects(other, cluster, 1.0):
                    other[:] = union([other, cluster])
                    changed = True
                    break
            else:
                combined.append(cluster)
        clusters = combined
    pictures = []
    for cluster in clusters:
        if cluster[2] - cluster[0] < 40 or cluster[3] - cluster[1] < 30:
            continue
        picture = Block("picture", 0, cluster, label="picture")
        for line in lines:
            if line.label == "text" and contains_point(cluster, line.centre, 2.0) \
                    and not CAPTION_PATTERN.match(line.text):
                line.label = "picture_text"
                picture.lines.append(line)
        pictures.append(picture)
    return pictures


def classify(line, page_height, body_size):
    if line.label != "text":
        return
    text = line.text
    centre_y = line.centre[1] / page_height
    if centre_y <= 0.08 and line.size <= body_size + 0.5:
        line.label = "page_header"
    elif centre_y >= 0.92 and line.size <= body_size + 0.5 and len(text) <= 80:
        line.label = "page_footer"
    elif CAPTION_PATTERN.match(text) and len(text) <= 160:
        line.label = "caption"
    elif centre_y >= 0.7 and line.size < body_size * 0.92 and FOOTNOTE_PATTERN.match(text):
        line.label = "footnote"
    elif (line.size >= body_size * 1.4 or (line.bold and line.size >= body_size)) and len(text) <= 80:
        line.label = "section_header"
    elif LIST_PATTERN.match(text) and line.size <= body_size + 0.5:
        line.label = "list_item"


def heading_level(text):
    match = SUBSECTION_PATTERN.match(text)
    if match:
        return min(6, match.group(1).replace("．", ".").count(".") + 1)
    if SECTION_PATTERN.match(text):
        return 2
    return 1


def text_blocks(lines, page_no):
    """Joins the body lines of a page into paragraphs, in reading order."""
    body_lines = [l for l in lines if l.label in ("text", "section_header", "list_item", "caption", "footnote")]
    horizontal = sorted((l for l in body_lines if not l.vertical), key=lambda l: (l.box[1], l.box[0]))
    vertical = sorted((l for l in body_lines if l.vertical), key=lambda l: (-l.box[2], l.box[1]))
    right_edge = max((l.box[2] for l in horizontal if l.label == "text"), default=0)
    left_edge = min((l.box[0] for l in horizontal if l.label == "text"), default=0)
    blocks = []
    current = None
    for line in horizontal + vertical:
        continues = False
        if current is not None and line.label == current.label and line.label in ("text", "footnote") \
                and line.vertical == current.vertical:
            last = current.lines[-1]
            if not line.vertical:
                gap = line.box[1] - last.box[1]
                continues = (abs(line.size - last.size) < 0.6 and 0 < gap <= 2.2 * line.size
                             and line.box[0] <= left_edge + 0.5 * line.size
                             and last.box[2] >= right_edge - 1.5 * line.size)
            else:
                gap = last.box[0] - line.box[0]
                continues = (abs(line.size - last.size) < 0.6 and 0 < gap <= 2.2 * line.size
                             and abs(line.box[1] - current.lines[0].box[1]) <= 0.5 * line.size)
        if continues:
            current.lines.append(line)
            continue
        current = Block("text", page_no, line.box, label=line.label, lines=[line])
        current.vertical = line.vertical
        current.source = line.source
        blocks.append(current)
    for block in blocks:
        finish_text_block(block)
    return blocks


def finish_text_block(block):
    block.box = union([l.box for l in block.lines])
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
    """Gives each caption to the nearest picture (or table, for table captions) of its page."""
    for block in list(blocks):
        if block.label != "caption":
            continue
        wanted = "table" if TABLE_CAPTION_PATTERN.match(block.text) else "picture"
        candidates = [f for f in floating if f.kind == wanted] or floating
        if not candidates:
            continue

        def distance(item):
            if block.box[1] >= item.box[3]:
                return block.box[1] - item.box[3]
            if block.box[3] <= item.box[1]:
                return item.box[1] - block.box[3]
            return 0.0

        nearest = min(candidates, key=distance)
        if distance(nearest) <= 3 * max(l.size for l in block.lines) + 24:
            nearest.captions.append(block)
            blocks.remove(block)


# -- Optical character recognition of pages without a text layer ------------------------------


def tesseract_program():
    configured = os.environ.get("TOMELET_TESSERACT_PATH")
    if configured:
        return configured
    return shutil.which("tesseract") or "/usr/bin/tesseract"


def is_vertical_page(gray):
    """True when the ink of the page image runs in columns: the gaps between columns leave
    empty pixel columns, while rows stay inked throughout."""
    import numpy

    height, width = gray.shape
    region = gray[int(height * 0.12):int(height * 0.88), int(width * 0.08):int(width * 0.92)]
    ink = region < min(128, float(region.mean()) - 2 * float(region.std()) + 40)

    def gap_fraction(profile, length):
        inked = numpy.nonzero(profile > 0.004 * length)[0]
        if inked.size < 2:
            return 0.0
        span = profile[inked[0]:inked[-1] + 1]
        return float((span <= 0.004 * length).sum()) / span.size

    columns = gap_fraction(ink.sum(axis=0), ink.shape[0])
    rows = gap_fraction(ink.sum(axis=1), ink.shape[1])
    return columns > rows


def ocr_page(pdf_path, page_index, work_folder):
    """Recognises one page image with the Tesseract program; returns lines in points."""
    import fitz
    import numpy

    document = fitz.open(pdf_path)
    page = document[page_index]
    dpi = 300
    pixmap = page.get_pixmap(dpi=dpi, colorspace=fitz.csGRAY, alpha=False)
    image_path = os.path.join(work_folder, f"page-{page_index + 1:06d}.png")
    pixmap.save(image_path)
    gray = numpy.frombuffer(pixmap.samples, dtype=numpy.uint8).reshape(pixmap.height, pixmap.stride)
    gray = gray[:, :pixmap.width]
    vertical = is_vertical_page(gray)
    languages = "jpn_vert+jpn" if vertical else "jpn"
    environment = dict(os.environ)
    environment["OMP_THREAD_LIMIT"] = "1"
    command = [tesseract_program(), image_path, "stdout", "-l", languages, "--psm", "3",
               "--dpi", str(dpi), "tsv"]
    try:
        completed = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=environment, check=False)
    except OSError as error:
        print(f"warning: page {page_index + 1}: text recognition unavailable: {error}", file=sys.stderr)
        return [], vertical
    if completed.returncode != 0:
        message = completed.stderr.decode("utf-8", "replace").strip()
        print(f"warning: page {page_index + 1}: text recognition failed: {message}", file=sys.stderr)
        return [], vertical
    scale_x = page.rect.width / pixmap.width
    scale_y = page.rect.height / pixmap.height
    return parse_tsv(completed.stdout.decode("utf-8", "replace"), scale_x, scale_y, vertical), vertical


def parse_tsv(tsv, scale_x, scale_y, vertical):
    lines = {}
    order = []
    for row in tsv.splitlines()[1:]:
        fields = row.split("\t")
        if len(fields) < 12:
            continue
        level = int(fields[0])
        key = (int(fields[2]), int(fields[3]), int(fields[4]))
        left, top, width, height = (int(v) for v in fields[6:10])
        if level == 4:
            lines[key] = {"box": [left * scale_x, top * scale_y, (left + width) * scale_x,
                                  (top + height) * scale_y], "words": [], "paragraph": key[:2]}
            order.append(key)
        elif level == 5 and key in lines:
            text = fields[11].strip()
            confidence = float(fields[10])
            if text and confidence >= 5:
                lines[key]["words"].append(text)
    result = []
    for key in order:
        entry = lines[key]
        text = join_pieces(entry["words"])
        if not text:
            continue
        box = entry["box"]
        # A vertical page still has horizontal lines (running heads, page numbers).
        column = vertical and (box[2] - box[0]) < 1.5 * (box[3] - box[1])
        size = (box[2] - box[0]) if column else (box[3] - box[1])
        line = Line(text, box, size, False, column, "tesseract")
        line.paragraph = entry["paragraph"]
        result.append(line)
    return result


def ocr_blocks(lines, page_no, page_height):
    """Paragraphs of recognised lines: Tesseract's own paragraphs, furniture by position."""
    blocks = []
    current = None
    for line in lines:
        centre_y = line.centre[1] / page_height
        if centre_y <= 0.105:
            label = "page_header"
        elif centre_y >= 0.895:
            label = "page_footer"
        else:
            label = "text"
        if label == "text" and current is not None and current.label == "text" \
                and current.lines[-1].paragraph == line.paragraph:
            current.lines.append(line)
            continue
        block = Block("text", page_no, line.box, label=label, lines=[line])
        block.source = "tesseract"
        blocks.append(block)
        current = block if label == "text" else None
    for block in blocks:
        finish_text_block(block)
        block.vertical = any(l.vertical for l in block.lines)
    return blocks


# -- Writing the document ----------------------------------------------------------------------


class DocumentWriter:
    def __init__(self, name, origin):
        self.document = {
            "schema_name": DOCLING_SCHEMA_NAME,
            "version": DOCLING_SCHEMA_VERSION,
            "name": name,
            "origin": origin,
            "furniture": {"self_ref": "#/furniture", "children": [], "content_layer": "furniture",
                          "name": "_root_", "label": "unspecified"},
            "body": {"self_ref": "#/body", "children": [], "content_layer": "body",
                     "name": "_root_", "label": "unspecified"},
            "groups": [], "texts": [], "pictures": [], "tables": [],
            "key_value_items": [], "form_items": [], "pages": {},
        }
        self.page_heights = {}

    def add_page(self, page_no, width, height):
        self.document["pages"][str(page_no)] = {"size": {"width": float(width), "height": float(height)},
                                                "page_no": page_no}
        self.page_heights[page_no] = float(height)

    def prov(self, page_no, box, length):
        height = self.page_heights[page_no]
        return {"page_no": page_no,
                "bbox": {"l": float(box[0]), "t": height - float(box[1]), "r": float(box[2]),
                         "b": height - float(box[3]), "coord_origin": "BOTTOMLEFT"},
                "charspan": [0, length]}

    def node(self, kind, parent):
        array = self.document[kind]
        item = {"self_ref": f"#/{kind}/{len(array)}", "parent": parent, "children": []}
        array.append(item)
        parent_node = self.resolve(parent["$ref"])
        parent_node["children"].append({"$ref": item["self_ref"]})
        return item

    def resolve(self, pointer):
        parts = pointer.split("/")
        if len(parts) == 2:
            return self.document[parts[1]]
        return self.document[parts[1]][int(parts[2])]

    def add_text(self, block, parent):
        item = self.node("texts", parent)
        furniture = block.label in ("page_header", "page_footer")
        item["content_layer"] = "furniture" if furniture else "body"
        item["meta"] = {"tomelet__source": {"writing_mode": "vertical" if block.vertical else "horizontal",
                                            "engine": block.source}}
        item["label"] = block.label
        item["prov"] = [self.prov(block.page_no, block.box, len(block.orig))]
        item["orig"] = block.orig
        item["text"] = block.text
        if block.label == "section_header":
            item["level"] = block.level
        if block.label == "list_item":
            item["enumerated"] = block.enumerated
            item["marker"] = block.marker
        return item

    def add_floating(self, block, parent):
        kind = "pictures" if block.kind == "picture" else "tables"
        item = self.node(kind, parent)
        item["content_layer"] = "body"
        item["label"] = block.label
        item["prov"] = [self.prov(block.page_no, block.box, 0)]
        me = {"$ref": item["self_ref"]}
        captions = []
        for caption in block.captions:
            captions.append({"$ref": self.add_text(caption, me)["self_ref"]})
        for child in block.children:
            self.add_text(child, me)
        item["captions"] = captions
        item["references"] = []
        item["footnotes"] = []
        if block.kind == "table":
            item["data"] = self.table_data(block)
        item["annotations"] = []

    def table_data(self, block):
        height = self.page_heights[block.page_no]
        cells = []
        for cell in block.cells:
            box = cell["box"]
            cells.append({
                "bbox": {"l": float(box[0]), "t": float(box[1]), "r": float(box[2]), "b": float(box[3]),
                         "coord_origin": "TOPLEFT"},
                "row_span": 1, "col_span": 1,
                "start_row_offset_idx": cell["row"], "end_row_offset_idx": cell["row"] + 1,
                "start_col_offset_idx": cell["col"], "end_col_offset_idx": cell["col"] + 1,
                "text": cell["text"], "column_header": cell["header"], "row_header": False,
                "row_section": False, "fillable": False,
            })
        del height
        grid = []
        for row in range(block.num_rows):
            grid_row = []
            for column in range(block.num_cols):
                found = next((c for c in cells if c["start_row_offset_idx"] == row
                              and c["start_col_offset_idx"] == column), None)
                grid_row.append(found or {
                    "row_span": 1, "col_span": 1,
                    "start_row_offset_idx": row, "end_row_offset_idx": row + 1,
                    "start_col_offset_idx": column, "end_col_offset_idx": column + 1,
                    "text": "", "column_header": False, "row_header": False,
                    "row_section": False, "fillable": False})
            grid.append(grid_row)
        return {"table_cells": cells, "num_rows": block.num_rows, "num_cols": block.num_cols, "grid": grid}

    def add_page_blocks(self, blocks):
        body = {"$ref": "#/body"}
        list_group = None
        for block in blocks:
            if block.kind == "text" and block.label == "list_item":
                if list_group is None:
                    list_group = self.node("groups", body)
                    list_group["content_layer"] = "body"
                    list_group["name"] = "list"
                    list_group["label"] = "list"
                self.add_text(block, {"$ref": list_group["self_ref"]})
                continue
            list_group = None
            if block.kind == "text":
                self.add_text(block, body)
            else:
                self.add_floating(block, body)


def convert_with_pymupdf(arguments):
    try:
        import fitz
    except ImportError as error:
        raise ScriptError(f"neither Docling nor PyMuPDF can be imported: {error}")
    try:
        document = fitz.open(arguments.input)
    except Exception as error:  # PyMuPDF raises its own error kinds
        raise ScriptError(f"cannot open the PDF {arguments.input}: {error}")
    if document.needs_pass:
        raise ScriptError(f"the PDF is encrypted: {arguments.input}")
    name = arguments.title if arguments.title else os.path.splitext(os.path.basename(arguments.input))[0]
    writer = DocumentWriter(name, {
        "mimetype": "application/pdf",
        "binary_hash": binary_hash(arguments.input),
        "filename": os.path.basename(arguments.input),
    })

    pages = []
    for index in range(document.page_count):
        page = document[index]
        writer.add_page(index + 1, page.rect.width, page.rect.height)
        lines = page_lines(page)
        pages.append((page, lines))
    body_size = body_font_size([l for _, lines in pages for l in lines])

    ocr_indices = [i for i, (page, lines) in enumerate(pages) if not lines and page.get_images()]
    recognised = {}
    if ocr_indices:
        with tempfile.TemporaryDirectory(prefix="tomelet-ocr-") as work_folder:
            workers = max(1, min(arguments.threads or 1, len(ocr_indices)))
            with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
                futures = {i: pool.submit(ocr_page, arguments.input, i, work_folder) for i in ocr_indices}
                for i, future in futures.items():
                    recognised[i] = future.result()

    for index, (page, lines) in enumerate(pages):
        page_no = index + 1
        height = page.rect.height
        if index in recognised:
            ocr_lines, _vertical = recognised[index]
            writer.add_page_blocks(ocr_blocks(ocr_lines, page_no, height))
            continue
        consumed = set()
        tables = find_tables(page, lines, consumed)
        pictures = find_pictures(page, lines, consumed, page.rect.width * page.rect.height)
        lines = merge_baselines([l for l in lines if l.label == "text"])
        for line in lines:
            classify(line, height, body_size)
        for picture in pictures:
            picture.page_no = page_no
            inner = [Block("text", page_no, l.box, label="text", lines=[l]) for l in picture.lines]
            for block in inner:
                finish_text_block(block)
            picture.children = inner
        for table in tables:
            table.page_no = page_no
        headers = furniture_blocks(lines, page_no, "page_header")
        footers = furniture_blocks(lines, page_no, "page_footer")
        body = text_blocks(lines, page_no)
        floating = tables + pictures
        attach_captions(body, floating)
        ordered = sorted(body + floating, key=lambda b: (b.box[1], b.box[0]))
        if any(b.vertical for b in body) and not any(not b.vertical for b in body):
            ordered = sorted(body + floating, key=lambda b: (-b.box[2], b.box[1]))
        writer.add_page_blocks(headers + ordered + footers)
    return writer.document, {
        "converter": "tomelet-pymupdf",
        "converter_version": f"PyMuPDF {fitz.VersionBind}",
        "ocr_engine": "tesseract",
        "ocr_pages": [i + 1 for i in ocr_indices],
        "page_count": document.page_count,
    }


def convert_with_docling(arguments, docling_modules):
    """Conversion by Docling itself, with its text recognition on Tesseract."""
    from docling.datamodel.base_models import InputFormat
    from docling.datamodel.pipeline_options import PdfPipelineOptions, TesseractCliOcrOptions
    from docling.document_converter import DocumentConverter, PdfFormatOption

    options = PdfPipelineOptions()
    options.do_ocr = True
    options.do_table_structure = True
    options.ocr_options = TesseractCliOcrOptions(lang=["jpn", "jpn_vert", "eng"])
    try:
        options.accelerator_options.num_threads = arguments.threads
        options.ocr_batch_size = arguments.ocr_batch_size
        options.layout_batch_size = arguments.layout_batch_size
        options.table_batch_size = arguments.table_batch_size
        options.queue_max_size = arguments.queue_size
    except AttributeError:
        pass
    converter = DocumentConverter(format_options={InputFormat.PDF: PdfFormatOption(pipeline_options=options)})
    result = converter.convert(arguments.input)
    document = result.document
    if arguments.title:
        document.name = arguments.title
    exported = document.export_to_dict()
    return exported, {
        "converter": "docling",
        "converter_version": getattr(docling_modules, "__version__", "unknown"),
        "ocr_engine": "tesseract",
        "page_count": len(exported.get("pages", {})),
    }


def command_convert(arguments):
    if not os.path.isfile(arguments.input):
        raise ScriptError(f"input PDF not found: {arguments.input}")
    try:
        import docling  # noqa: F401
        docling_modules = docling
    except ImportError:
        docling_modules = None
    if docling_modules is not None:
        document, details = convert_with_docling(arguments, docling_modules)
    else:
        document, details = convert_with_pymupdf(arguments)
    metadata = {
        "schema_name": document.get("schema_name", DOCLING_SCHEMA_NAME),
        "schema_version": document.get("version", DOCLING_SCHEMA_VERSION),
        "title": arguments.title,
        "source_filename": os.path.basename(arguments.input),
        "threads": arguments.threads,
        "ocr_batch_size": arguments.ocr_batch_size,
        "layout_batch_size": arguments.layout_batch_size,
        "table_batch_size": arguments.table_batch_size,
        "queue_size": arguments.queue_size,
        "generated_at": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    }
    metadata.update(details)
    write_json(arguments.output, document, indent=2)
    write_json(arguments.metadata, metadata)
    return 0


# ---------------------------------------------------------------------------------------------
# Enrichment: the application's analysis merged into the document


def item_page(item):
    prov = item.get("prov")
    if isinstance(prov, list) and prov and isinstance(prov[0], dict) and isinstance(prov[0].get("page_no"), int):
        return prov[0]["page_no"]
    return None


def normalised_box(document, item):
    """The item's first box as page fractions, origin at the bottom-left."""
    page = item_page(item)
    if page is None:
        return None
    size = ((document.get("pages") or {}).get(str(page)) or {}).get("size") or {}
    width, height = size.get("width"), size.get("height")
    bbox = item["prov"][0].get("bbox")
    if not isinstance(bbox, dict) or not width or not height:
        return None
    try:
        l, t, r, b = (float(bbox[k]) for k in ("l", "t", "r", "b"))
    except (KeyError, TypeError, ValueError):
        return None
    origin = str(bbox.get("coord_origin", "BOTTOMLEFT")).upper()
    y = min(t, b) / height if origin == "BOTTOMLEFT" else 1 - max(t, b) / height
    return (min(l, r) / width, y, abs(r - l) / width, abs(t - b) / height)


def overlap(a, b):
    left, bottom = max(a[0], b[0]), max(a[1], b[1])
    right, top = min(a[0] + a[2], b[0] + b[2]), min(a[1] + a[3], b[1] + b[3])
    if right <= left or top <= bottom:
        return 0.0
    inter = (right - left) * (top - bottom)
    return inter / (a[2] * a[3] + b[2] * b[3] - inter)


def figure_block(figure):
    block = {"id": figure.get("id"), "kind": figure.get("kind"), "page_number": figure.get("pageNumber")}
    for source, target in (("title", "title"), ("caption", "caption"), ("description", "description"),
                           ("purpose", "purpose"), ("imageSha256", "image_sha256"), ("number", "number"),
                           ("confidence", "confidence")):
        if figure.get(source) is not None:
            block[target] = figure[source]
    return {k: v for k, v in block.items() if v is not None}


def attach_figures(document, figures):
    """Marks the picture or table each figure was cut from; returns the figures no item matched."""
    unmatched = []
    taken = set()
    for figure in figures:
        if not isinstance(figure, dict):
            continue
        crop = figure.get("crop") or {}
        try:
            rect = tuple(float(crop[k]) for k in ("x", "y", "width", "height"))
        except (KeyError, TypeError, ValueError):
            rect = None
        wanted = "tables" if figure.get("kind") == "table" else "pictures"
        best, best_score = None, 0.0
        for kind in (wanted, "tables" if wanted == "pictures" else "pictures"):
            for item in document.get(kind) or []:
                if not isinstance(item, dict) or item.get("self_ref") in taken:
                    continue
                if item_page(item) != figure.get("pageNumber") or rect is None:
                    continue
                box = normalised_box(document, item)
                score = overlap(rect, box) if box else 0.0
                if kind != wanted:
                    score *= 0.5
                if score > best_score:
                    best, best_score = item, score
        if best is not None and best_score >= 0.2:
            taken.add(best.get("self_ref"))
            best.setdefault("meta", {})["tomelet__figure"] = figure_block(figure)
        else:
            entry = {k: figure[k] for k in ("id", "pageNumber", "kind", "title", "caption", "description",
                                            "purpose", "imageSha256", "number", "confidence")
                     if figure.get(k) is not None}
            unmatched.append(entry)
    return unmatched


def compact(text):
    return re.sub(r"\s+", "", unicodedata.normalize("NFKC", text or ""))


def add_sections(document, structure):
    """Wraps each section that starts at a heading of the body into a section group."""
    sections = [s for s in (structure.get("sections") or []) if isinstance(s, dict)]
    body = document["body"]
    texts = document.get("texts") or []
    starts = {}
    for section in sections:
        title = compact(section.get("title"))
        if not title:
            continue
        for position, child in enumerate(body.get("children") or []):
            pointer = child.get("$ref", "") if isinstance(child, dict) else ""
            if not pointer.startswith("#/texts/") or position in starts:
                continue
            item = texts[int(pointer.split("/")[2])]
            if item.get("label") not in ("section_header", "title"):
                continue
            if item_page(item) != section.get("startPage"):
                continue
            heading = compact(item.get("text"))
            if heading == title or title in heading or heading in title:
                starts[position] = (section, pointer)
                break
    if not starts:
        return 0
    children = body["children"]
    new_children = []
    groups = document.setdefault("groups", [])
    current = None
    for position, child in enumerate(children):
        if position in starts:
            section, heading_ref = starts[position]
            group = {"self_ref": f"#/groups/{len(groups)}", "parent": {"$ref": "#/body"}, "children": [],
                     "content_layer": "body",
                     "meta": {"tomelet__section": section_meta(section, heading_ref)},
                     "name": section.get("title") or "section", "label": "section"}
            groups.append(group)
            new_children.append({"$ref": group["self_ref"]})
            current = group
        if current is None:
            new_children.append(child)
            continue
        current["children"].append(child)
        parts = child["$ref"].split("/")
        document[parts[1]][int(parts[2])]["parent"] = {"$ref": current["self_ref"]}
    body["children"] = new_children
    return len(starts)


def section_meta(section, heading_ref):
    meta = {"id": section.get("id"), "level": section.get("level", 1), "start_page": section.get("startPage"),
            "heading_ref": heading_ref}
    for source, target in (("endPage", "end_page"), ("title", "title"), ("confidence", "confidence"),
                           ("startPageLabel", "start_page_label"), ("endPageLabel", "end_page_label")):
        if section.get(source) is not None:
            meta[target] = section[source]
    return {k: v for k, v in meta.items() if v is not None}


def section_for_page(sections, page):
    found = None
    for section in sections:
        if isinstance(section, dict) and isinstance(section.get("startPage"), int) and section["startPage"] <= page:
            end = section.get("endPage")
            if not isinstance(end, int) or page <= end:
                found = section
    return found


def semantic_chunks(document, enrichment):
    sections = (enrichment.get("structure") or {}).get("sections") or []
    refs_by_page = {}
    for item in document.get("texts") or []:
        page = item_page(item) if isinstance(item, dict) else None
        if page is not None and item.get("content_layer", "body") == "body":
            refs_by_page.setdefault(page, []).append(item.get("self_ref"))
    chunks = []
    for page_index, page in enumerate(enrichment.get("apple_ocr_pages") or []):
        if not isinstance(page, dict):
            continue
        number = page.get("pageNumber")
        for chunk_index, chunk in enumerate(page.get("chunks") or []):
            if not isinstance(chunk, dict) or not isinstance(chunk.get("text"), str):
                continue
            entry = {
                "id": f"p{number}-c{chunk_index}",
                "text": chunk["text"],
                "pages": [number] if isinstance(number, int) else [],
                "line_start": chunk.get("lineStart"),
                "line_end": chunk.get("lineEnd"),
                "ocr_ref": f"{ENRICHMENT_PREFIX}/apple_ocr_pages/{page_index}/chunks/{chunk_index}",
                "item_refs": refs_by_page.get(number, []),
            }
            section = section_for_page(sections, number) if isinstance(number, int) else None
            if section is not None:
                entry["section_id"] = section.get("id")
                entry["heading"] = section.get("title")
            chunks.append({k: v for k, v in entry.items() if v is not None})
    return chunks


def command_enrich(arguments):
    document = read_json_object(arguments.base, "base document")
    enrichment = read_json_object(arguments.enrichment, "enrichment document")
    if document.get("schema_name", DOCLING_SCHEMA_NAME) != DOCLING_SCHEMA_NAME:
        raise ScriptError(f"the base document is not a DoclingDocument: {arguments.base}")
    body = document.get("body")
    if not isinstance(body, dict):
        raise ScriptError("the base document has no body")
    block = dict(enrichment)
    block["semantic_chunks"] = semantic_chunks(document, enrichment)
    block["unmatched_figures"] = attach_figures(document, enrichment.get("figures") or [])
    structure = enrichment.get("structure") if isinstance(enrichment.get("structure"), dict) else {}
    section_count = add_sections(document, structure)
    for item in document.get("texts") or []:
        if isinstance(item, dict):
            meta = item.setdefault("meta", {})
            source = meta.get("tomelet__source") if isinstance(meta.get("tomelet__source"), dict) else {}
            source.setdefault("writing_mode", "horizontal")
            source["layer"] = "docling"
            meta["tomelet__source"] = source
    body.setdefault("meta", {})["tomelet__enrichment"] = block
    version = document.get("version", DOCLING_SCHEMA_VERSION)
    write_json(arguments.output, document)

    pages = sorted(int(k) for k in (document.get("pages") or {}) if str(k).isdigit())
    ocr_by_page = {p.get("pageNumber"): p for p in enrichment.get("apple_ocr_pages") or [] if isinstance(p, dict)}
    layout_pages = {l.get("page") for l in enrichment.get("page_layouts") or [] if isinstance(l, dict)}

    def count(kind, page):
        return sum(1 for item in document.get(kind) or [] if isinstance(item, dict) and item_page(item) == page)

    page_records = []
    for page in pages:
        ocr = ocr_by_page.get(page) or {}
        page_records.append({
            "page": page, "texts": count("texts", page), "pictures": count("pictures", page),
            "tables": count("tables", page), "ocr_lines": len(ocr.get("lines") or []),
            "chunks": len(ocr.get("chunks") or []), "has_layout": page in layout_pages,
        })
    root_record = {
        "schema_name": DOCLING_SCHEMA_NAME, "schema_version": version, "name": document.get("name"),
        "page_count": len(pages), "texts": len(document.get("texts") or []),
        "pictures": len(document.get("pictures") or []), "tables": len(document.get("tables") or []),
        "semantic_chunks": len(block["semantic_chunks"]), "figures": len(enrichment.get("figures") or []),
        "unmatched_figures": len(block["unmatched_figures"]), "sections": section_count,
        "page_layouts": len(layout_pages),
    }
    write_ndjson(arguments.analytics_root, [root_record])
    write_ndjson(arguments.analytics_pages, page_records)
    write_json(arguments.metadata, {
        "schema_name": DOCLING_SCHEMA_NAME,
        "schema_version": version,
        "enrichment_schema_version": enrichment.get("schema_version"),
        "semantic_chunks": len(block["semantic_chunks"]),
        "sections": section_count,
        "unmatched_figures": len(block["unmatched_figures"]),
    })
    return 0


# ---------------------------------------------------------------------------------------------
# WebP page images

PAGE_IMAGE_NAME = re.compile(r"^[0-9]{6}\.jpg$")


def encode_one(source, target, lossless):
    from PIL import Image

    with Image.open(source) as image:
        image.load()
        if image.mode not in ("RGB", "RGBA", "L"):
            image = image.convert("RGB")
        temporary = target + ".partial"
        if lossless:
            image.save(temporary, "WEBP", lossless=True, quality=100, method=4)
        else:
            image.save(temporary, "WEBP", quality=82, method=4)
    os.replace(temporary, target)


def command_encode_pages(arguments):
    try:
        import PIL.features
    except ImportError as error:
        raise ScriptError(f"the imaging library Pillow is not available: {error}")
    if not PIL.features.check("webp"):
        raise ScriptError("this Pillow has no WebP support")
    if not os.path.isdir(arguments.input):
        raise ScriptError(f"input folder not found: {arguments.input}")
    os.makedirs(arguments.output, exist_ok=True)
    names = sorted(n for n in os.listdir(arguments.input) if PAGE_IMAGE_NAME.match(n))
    workers = max(1, arguments.workers)
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        futures = {
            name: pool.submit(encode_one, os.path.join(arguments.input, name),
                              os.path.join(arguments.output, name[:-4] + ".webp"), arguments.lossless)
            for name in names
        }
        for name, future in futures.items():
            try:
                future.result()
            except Exception as error:  # any image-library failure fails that file
                failures.append(f"{name}: {error}")
    if failures:
        raise ScriptError("could not encode " + str(len(failures)) + " image(s):\n" + "\n".join(failures))
    print(f"encoded {len(names)} image(s)")
    return 0


# ---------------------------------------------------------------------------------------------
# Command line


def make_parser():
    parser = argparse.ArgumentParser(
        prog="local.py", description="Tomelet's document conversion, enrichment and page encoding.")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")

    convert = commands.add_parser("convert", help="convert a PDF into a DoclingDocument")
    convert.add_argument("--input", required=True, help="the source PDF")
    convert.add_argument("--output", required=True, help="where to write the DoclingDocument")
    convert.add_argument("--metadata", required=True, help="where to write the conversion object")
    convert.add_argument("--title", default="", help="the document's name (pass it as --title=VALUE)")
    for option, default in (("--threads", 4), ("--ocr-batch-size", 4), ("--layout-batch-size", 4),
                            ("--table-batch-size", 4), ("--queue-size", 100)):
        convert.add_argument(option, type=int, default=default)
    convert.set_defaults(handler=command_convert)

    enrich = commands.add_parser("enrich", help="merge the enrichment document into a DoclingDocument")
    for option in ("--base", "--enrichment", "--output", "--metadata", "--analytics-root", "--analytics-pages"):
        enrich.add_argument(option, required=True)
    enrich.set_defaults(handler=command_enrich)

    encode = commands.add_parser("encode-pages", help="encode %%06d.jpg images as WebP")
    encode.add_argument("--input", required=True)
    encode.add_argument("--output", required=True)
    encode.add_argument("--workers", type=int, default=1)
    encode.add_argument("--lossless", action="store_true")
    encode.set_defaults(handler=command_encode_pages)
    return parser


def main(argv):
    parser = make_parser()
    arguments = parser.parse_args(argv)
    if not getattr(arguments, "command", None):
        parser.print_help()
        return 2
    try:
        return arguments.handler(arguments)
    except ScriptError as error:
        print(f"error: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
