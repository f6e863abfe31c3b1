"""The page model written out as a DoclingDocument."""

from .common import DOCLING_SCHEMA_NAME, DOCLING_SCHEMA_VERSION
from .textlayer import unified_characters, without_controls


def stored_text(text):
    """A text as the document stores it, whatever read the page (text layer or recognition):
    no control characters, the characters the page shows (textlayer.unified_characters)."""
    return unified_characters(without_controls(text))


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
        orig, text = stored_text(block.orig), stored_text(block.text)
        item["prov"] = [self.prov(block.page_no, block.box, len(orig))]
        item["orig"] = orig
        item["text"] = text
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
                "text": stored_text(cell["text"]), "column_header": cell["header"], "row_header": False,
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


