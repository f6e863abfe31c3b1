"""The `enrich` command: the application's analysis merged into the base document."""

import json
import os
import re
import tempfile
import unicodedata
import uuid

from .common import (DOCLING_SCHEMA_NAME, DOCLING_SCHEMA_VERSION, ENRICHMENT_PREFIX, ScriptError,
                     output_folders, read_json_object, write_json, write_json_with_list, write_ndjson)
from .enrichment_file import PAGES_KEY, read_enrichment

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
                                            "purpose", "imageSha256", "number", "confidence", "crop")
                     if figure.get(k) is not None}
            unmatched.append(entry)
    return unmatched


def add_pictures(document, figures):
    """Gives each figure no item matched (a scanned page has no pictures of its own) a picture item
    of its own at its crop, placed in the body among the items of its page by their tops, so the
    figure is listed with the others; returns the figures still without one (no crop, no page, or a
    table, whose item needs cells)."""
    pages = document.get("pages") or {}
    body = document["body"]
    children = body.setdefault("children", [])
    pictures = document.setdefault("pictures", [])
    left = []
    for figure in figures:
        page = figure.get("pageNumber")
        size = (pages.get(str(page)) or {}).get("size") or {} if isinstance(page, int) else {}
        width, height = size.get("width"), size.get("height")
        crop = figure.get("crop") or {}
        try:
            x, y, w, h = (float(crop[k]) for k in ("x", "y", "width", "height"))
        except (KeyError, TypeError, ValueError):
            x = y = w = h = None
        if figure.get("kind") == "table" or not width or not height or w is None or w <= 0 or h <= 0:
            entry = dict(figure)
            entry.pop("crop", None)
            left.append(entry)
            continue
        top = (y + h) * height
        item = {"self_ref": f"#/pictures/{len(pictures)}", "parent": {"$ref": "#/body"}, "children": [],
                "content_layer": "body", "label": "picture",
                "prov": [{"page_no": page, "bbox": {"l": x * width, "t": top, "r": (x + w) * width,
                                                    "b": y * height, "coord_origin": "BOTTOMLEFT"},
                          "charspan": [0, 0]}],
                "captions": [], "references": [], "footnotes": [], "annotations": [],
                "meta": {"tomelet__figure": figure_block(figure)}}
        pictures.append(item)
        position = len(children)
        for index, child in enumerate(children):
            child_page = child_page_of(document, child)
            if child_page is None:
                continue
            if child_page > page or (child_page == page and item_top(document, child) < top):
                position = index
                break
        children.insert(position, {"$ref": item["self_ref"]})
    return left


def item_top(document, child):
    """The top of a body child's first box in points from the bottom (0 without one)."""
    parts = child.get("$ref", "").split("/") if isinstance(child, dict) else []
    if len(parts) != 3 or not parts[2].isdigit() or parts[1] == "groups":
        return 0.0
    item = (document.get(parts[1]) or [])[int(parts[2])]
    prov = item.get("prov") or []
    bbox = prov[0].get("bbox") if prov and isinstance(prov[0], dict) else None
    if not isinstance(bbox, dict):
        return 0.0
    try:
        t, b = float(bbox["t"]), float(bbox["b"])
    except (KeyError, TypeError, ValueError):
        return 0.0
    if str(bbox.get("coord_origin", "BOTTOMLEFT")).upper() != "BOTTOMLEFT":
        page_height = ((document.get("pages") or {}).get(str(item_page(item))) or {}).get("size", {}).get("height") or 0
        return page_height - min(t, b)
    return max(t, b)


def compact(text):
    return re.sub(r"\s+", "", unicodedata.normalize("NFKC", text or ""))


def child_page_of(document, child):
    """The page of a body child: an item's own, a group's first one with a page."""
    pointer = child.get("$ref", "") if isinstance(child, dict) else ""
    parts = pointer.split("/")
    if len(parts) != 3 or not parts[2].isdigit():
        return None
    items = document.get(parts[1]) or []
    index = int(parts[2])
    if index >= len(items) or not isinstance(items[index], dict):
        return None
    item = items[index]
    if parts[1] != "groups":
        return item_page(item)
    for grandchild in item.get("children") or []:
        page = child_page_of(document, grandchild)
        if page is not None:
            return page
    return None


def section_anchors(document, sections):
    """For each section (in order), the body position its group starts at and the heading it found.

    A section starts at a title or section header of its start page that reads as its title; else
    at the first item of its start page (a heading read as plain text or misread still opens its
    section), or of the next page that has one; a section past every item starts at the end."""
    children = document["body"].get("children") or []
    texts = document.get("texts") or []
    pages = [child_page_of(document, child) for child in children]
    taken = set()
    anchors = []
    floor = 0
    for section in sections:
        start = section.get("startPage")
        title = compact(section.get("title"))
        found = None
        for position in range(floor, len(children)):
            if pages[position] != start or position in taken:
                continue
            pointer = children[position].get("$ref", "")
            if not pointer.startswith("#/texts/"):
                continue
            item = texts[int(pointer.split("/")[2])]
            if item.get("label") not in ("section_header", "title"):
                continue
            heading = compact(item.get("text"))
            if title and heading and (heading == title or title in heading or heading in title):
                found = (position, pointer)
                break
        if found is not None:
            taken.add(found[0])
            anchors.append(found)
            floor = found[0]
            continue
        position = next((p for p in range(floor, len(children)) if pages[p] is not None and pages[p] >= start),
                        len(children))
        anchors.append((position, None))
        floor = position
    return anchors


def add_sections(document, structure):
    """Wraps every section of the structure into a section group, nested by level: a group holds
    the body from its start to the next section of its own or a higher level."""
    sections = [s for s in (structure.get("sections") or [])
                if isinstance(s, dict) and isinstance(s.get("startPage"), int)]
    # By start page only, keeping the structure's reading order within a page: ordered by level
    # there, the next chapter on a page would come before the sections that end this one.
    sections.sort(key=lambda s: s["startPage"])
    if not sections:
        return 0
    body = document["body"]
    children = body.get("children") or []
    anchors = section_anchors(document, sections)
    opening = {}
    for section, (position, heading_ref) in zip(sections, anchors):
        opening.setdefault(position, []).append((section, heading_ref))
    groups = document.setdefault("groups", [])
    new_children = []
    open_groups = []  # (level, group), outermost first

    def level_of(section):
        level = section.get("level")
        return level if isinstance(level, int) else 1

    def adopt(ref):
        """Places `ref` in the innermost open group, or the body."""
        if open_groups:
            parent = open_groups[-1][1]
            parent["children"].append({"$ref": ref})
            return parent["self_ref"]
        new_children.append({"$ref": ref})
        return "#/body"

    for position in range(len(children) + 1):
        for section, heading_ref in opening.get(position, []):
            level = level_of(section)
            while open_groups and open_groups[-1][0] >= level:
                open_groups.pop()
            group = {"self_ref": f"#/groups/{len(groups)}", "parent": {"$ref": "#/body"}, "children": [],
                     "content_layer": "body",
                     "meta": {"tomelet__section": section_meta(section, heading_ref)},
                     "name": section.get("title") or "section", "label": "section"}
            groups.append(group)
            group["parent"] = {"$ref": adopt(group["self_ref"])}
            open_groups.append((level, group))
        if position == len(children):
            break
        child = children[position]
        parts = child["$ref"].split("/")
        document[parts[1]][int(parts[2])]["parent"] = {"$ref": adopt(child["$ref"])}
    body["children"] = new_children
    return len(sections)


def section_meta(section, heading_ref):
    meta = {"id": section.get("id"), "level": section.get("level", 1), "start_page": section.get("startPage")}
    if heading_ref is not None:
        meta["heading_ref"] = heading_ref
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


class OCRPages:
    """What the merge takes from the enrichment's OCR pages, gathered a page at a time: the
    semantic chunks, each page's count of lines and chunks, and every page's JSON text in a file of
    its own, to be written into the merged document in place of the list."""

    def __init__(self, document, path):
        self.refs_by_page = {}
        for item in document.get("texts") or []:
            page = item_page(item) if isinstance(item, dict) else None
            if page is not None and item.get("content_layer", "body") == "body":
                self.refs_by_page.setdefault(page, []).append(item.get("self_ref"))
        self.chunk_pages = []
        self.counts = {}
        self.path = path
        self.handle = open(path, "w", encoding="utf-8")

    def add(self, index, page):
        if index > 0:
            self.handle.write(", ")
        self.handle.write(json.dumps(page, ensure_ascii=False, allow_nan=False, sort_keys=True))
        if not isinstance(page, dict):
            return
        chunks = []
        for chunk_index, chunk in enumerate(page.get("chunks") or []):
            if isinstance(chunk, dict) and isinstance(chunk.get("text"), str):
                chunks.append((chunk_index, chunk["text"], chunk.get("lineStart"), chunk.get("lineEnd")))
        # Only which lines are furniture is kept of the lines themselves: their texts are the
        # chunks' again.
        furniture = frozenset(k for k, line in enumerate(page.get("lines") or [])
                              if isinstance(line, dict) and line.get("role") in FURNITURE_ROLES)
        self.chunk_pages.append((index, page.get("pageNumber"), chunks, furniture))
        # The last page of a number is the one counted.
        self.counts[page.get("pageNumber")] = (len(page.get("lines") or []), len(page.get("chunks") or []))

    def close(self):
        self.handle.close()

    def semantic_chunks(self, sections):
        """A chunk per page chunk and section: a page chunk that runs over a section's heading is
        cut there, so that each part carries the heading of the section it belongs to."""
        ordered = sorted((s for s in sections if isinstance(s, dict) and isinstance(s.get("startPage"), int)),
                         key=lambda s: s["startPage"])
        chunks = []
        for page_index, number, page_chunks, furniture in self.chunk_pages:
            page_lines = chunk_lines(page_chunks)
            starts = located_section_starts(ordered, number, page_lines, furniture) if page_lines else []
            continued = (section_for_page([s for s in ordered if s["startPage"] < number], number)
                         if isinstance(number, int) else None)
            kept = []  # the line ranges of the parts taken so far on the page
            for chunk_index, text, line_start, line_end in page_chunks:
                entry = {
                    "id": f"p{number}-c{chunk_index}",
                    "text": text,
                    "pages": [number] if isinstance(number, int) else [],
                    "line_start": line_start,
                    "line_end": line_end,
                    "ocr_ref": f"{ENRICHMENT_PREFIX}/apple_ocr_pages/{page_index}/chunks/{chunk_index}",
                    "item_refs": self.refs_by_page.get(number, []),
                }
                parts = section_parts(starts, line_start, line_end) if starts and page_lines else None
                if parts is None:
                    section = section_for_page(sections, number) if isinstance(number, int) else None
                    chunks.append(chunk_entry(entry, section))
                    continue
                for part, (first, last, section) in enumerate(parts):
                    # The part of a chunk that only repeats the end of the one before it (chunks
                    # overlap) within the same section says nothing new.
                    if any(low <= first and last <= high for low, high in kept):
                        continue
                    kept.append((first, last))
                    piece = dict(entry, line_start=first, line_end=last,
                                 text="\n".join(page_lines[k] for k in range(first, last + 1)))
                    if part > 0:
                        piece["id"] = f"{entry['id']}-s{part}"
                    chunks.append(chunk_entry(piece, section if section is not None else continued))
        return chunks


# Lines of these roles are the page's furniture: a running head that repeats a section's title
# is no heading while a body line reads as it.
FURNITURE_ROLES = ("header", "footer", "margin")
# A section's heading may run over this many lines of the page (a title broken in two or three).
HEADING_LINE_SPAN = 3


def chunk_entry(entry, section):
    if section is not None:
        entry["section_id"] = section.get("id")
        entry["heading"] = section.get("title")
    return {k: v for k, v in entry.items() if v is not None}


def chunk_lines(page_chunks):
    """The page's line texts by line number, as its chunks hold them; empty when a chunk's line
    numbers don't match its lines (a page whose chunks can't be cut by line)."""
    lines = {}
    for _, text, line_start, line_end in page_chunks:
        if not isinstance(line_start, int) or not isinstance(line_end, int) or line_end < line_start:
            return {}
        parts = text.split("\n")
        if len(parts) != line_end - line_start + 1:
            return {}
        for k, line in enumerate(parts):
            lines.setdefault(line_start + k, line)
    return lines


def heading_line(title, lines, floor, furniture):
    """The first line at or after `floor` where `title` is set: the line, or up to
    HEADING_LINE_SPAN lines running on, reading as the title once blanks are left out. A line of
    the body is taken before one of the furniture (a running head repeating the title)."""
    wanted = compact(title)
    if not wanted:
        return None
    found = []
    for k in sorted(k for k in lines if k >= floor):
        joined = ""
        for j in range(k, k + HEADING_LINE_SPAN):
            if j not in lines:
                break
            joined += compact(lines[j])
            if joined == wanted:
                found.append(k)
                break
            if not wanted.startswith(joined):
                break
    body = [k for k in found if k not in furniture]
    return (body or found or [None])[0]


def located_section_starts(sections, number, lines, furniture):
    """The sections that start on page `number` whose heading is found among its lines, with the
    line each starts at, in the sections' order; a section whose heading isn't found (misread, or
    not on the page) is left out, and its text stays with the section before it."""
    starts = []
    floor = 0
    for section in sections:
        if section["startPage"] != number:
            continue
        line = heading_line(section.get("title"), lines, floor, furniture)
        if line is not None:
            starts.append((line, section))
            floor = line + 1
    return starts


def section_parts(starts, line_start, line_end):
    """The chunk's lines cut at the headings that start sections within them, as (first line, last
    line, section) in order; the lines before the first heading have the section None (the one the
    page continues)."""
    if not isinstance(line_start, int) or not isinstance(line_end, int):
        return None
    cuts = [line for line, _ in starts if line_start < line <= line_end]
    bounds = [line_start] + cuts + [line_end + 1]
    parts = []
    for first, after in zip(bounds, bounds[1:]):
        section = None
        for line, candidate in starts:
            if line <= first:
                section = candidate
        parts.append((first, after - 1, section))
    return parts


def command_enrich(arguments):
    document = read_json_object(arguments.base, "base document")
    if document.get("schema_name", DOCLING_SCHEMA_NAME) != DOCLING_SCHEMA_NAME:
        raise ScriptError(f"the base document is not a DoclingDocument: {arguments.base}")
    body = document.get("body")
    if not isinstance(body, dict):
        raise ScriptError("the base document has no body")
    output_folders(arguments.output, arguments.metadata, arguments.analytics_root, arguments.analytics_pages)
    folder = os.path.dirname(os.path.abspath(arguments.output)) or "."
    with tempfile.TemporaryDirectory(prefix=".tomelet-pages-", dir=folder) as work:
        pages = OCRPages(document, os.path.join(work, "pages.json"))
        try:
            enrichment = read_enrichment(arguments.enrichment, "enrichment document", pages.add)
        finally:
            pages.close()
        return merge(arguments, document, body, enrichment, pages)


def merge(arguments, document, body, enrichment, pages):
    block = dict(enrichment)
    streamed_pages = PAGES_KEY not in enrichment
    # The pages are written from their file in the place this marker takes in the document.
    marker = f"tomelet-ocr-pages-{uuid.uuid4()}"
    if streamed_pages:
        block[PAGES_KEY] = marker
    structure = enrichment.get("structure") if isinstance(enrichment.get("structure"), dict) else {}
    block["semantic_chunks"] = pages.semantic_chunks((structure or {}).get("sections") or [])
    block["unmatched_figures"] = add_pictures(document, attach_figures(document, enrichment.get("figures") or []))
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
    if streamed_pages:
        write_json_with_list(arguments.output, document, marker, pages.path)
    else:
        write_json(arguments.output, document)

    page_numbers = sorted(int(k) for k in (document.get("pages") or {}) if str(k).isdigit())
    layout_pages = {l.get("page") for l in enrichment.get("page_layouts") or [] if isinstance(l, dict)}
    items_by_page = {}
    for kind in ("texts", "pictures", "tables"):
        for item in document.get(kind) or []:
            if isinstance(item, dict):
                key = (kind, item_page(item))
                items_by_page[key] = items_by_page.get(key, 0) + 1

    page_records = []
    for page in page_numbers:
        lines, chunks = pages.counts.get(page, (0, 0))
        page_records.append({
            "page": page, "texts": items_by_page.get(("texts", page), 0),
            "pictures": items_by_page.get(("pictures", page), 0),
            "tables": items_by_page.get(("tables", page), 0), "ocr_lines": lines,
            "chunks": chunks, "has_layout": page in layout_pages,
        })
    root_record = {
        "schema_name": DOCLING_SCHEMA_NAME, "schema_version": version, "name": document.get("name"),
        "page_count": len(page_numbers), "texts": len(document.get("texts") or []),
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
