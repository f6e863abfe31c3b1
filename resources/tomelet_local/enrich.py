"""The `enrich` command: the application's analysis merged into the base document."""

import re
import unicodedata

from .common import (DOCLING_SCHEMA_NAME, DOCLING_SCHEMA_VERSION, ENRICHMENT_PREFIX, ScriptError,
                     read_json_object, write_json, write_ndjson)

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


