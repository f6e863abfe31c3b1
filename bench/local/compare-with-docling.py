#!/usr/bin/python3
"""How close the document script's own converter comes to Docling.

For every PDF in FOLDER that has a Docling document beside it (NAME.json, or for a scanned page
NAME.<engine>.pdf_aware_layout_regions.json), converts the PDF with local.py and prints, per
file, the count of each item label (ours / Docling's) and the text coverage: the share of
Docling's body words (CJK: characters) that our body text has, and the share of ours that
Docling has; and how alike the two reading orders are (the similarity of the two body word
sequences, 100 % when the same words come in the same order).

  /usr/bin/python3 bench/local/compare-with-docling.py FOLDER [--script resources/local.py]
"""

import argparse
import collections
import difflib
import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import unicodedata

LABELS = ("text", "section_header", "list_item", "caption", "footnote", "page_header", "page_footer",
          "table", "picture")
HERE = os.path.dirname(os.path.abspath(__file__))


def docling_pairs(folder):
    for pdf in sorted(glob.glob(os.path.join(folder, "*.pdf"))):
        stem = pdf[:-4]
        candidates = [stem + ".json"] + sorted(glob.glob(stem + ".*.pdf_aware_layout_regions.json")) \
            + sorted(glob.glob(stem + ".*.json"))
        reference = next((c for c in candidates if os.path.exists(c)), None)
        if reference:
            yield pdf, reference


def label_counts(document):
    counts = collections.Counter(t.get("label") for t in document.get("texts", []))
    counts["table"] = len([t for t in document.get("tables", []) if t.get("label") == "table"])
    counts["picture"] = len(document.get("pictures", []))
    return counts


def tokens(text):
    text = unicodedata.normalize("NFKC", text).lower()
    result = []  # in order: Counter keeps insertion order for elements()
    for word in re.findall(r"\w+", text):
        if any(unicodedata.east_asian_width(c) in ("W", "F") for c in word):
            result.extend(word)
        else:
            result.append(word)
    return collections.Counter(result)


def body_sequence(document):
    """The body's words in reading order (a walk from the body, as readers do)."""
    words = []

    def walk(node):
        for child in node.get("children", []):
            kind, index = child["$ref"].split("/")[1:3]
            item = document[kind][int(index)]
            if kind == "texts" and item.get("content_layer", "body") == "body":
                words.extend(tokens(item.get("text", "")).elements())
            walk(item)

    walk(document["body"])
    return words


def body_tokens(document):
    total = collections.Counter()
    for item in document.get("texts", []):
        if item.get("content_layer", "body") == "body":
            total += tokens(item.get("text", ""))
    for table in document.get("tables", []):
        for cell in (table.get("data") or {}).get("table_cells", []):
            total += tokens(cell.get("text", ""))
    return total


def share(part, whole):
    size = sum(whole.values())
    return sum((part & whole).values()) / size if size else 1.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--script", default=os.path.join(HERE, "..", "..", "resources", "local.py"))
    arguments = parser.parse_args()
    rows = []
    with tempfile.TemporaryDirectory() as work:
        for pdf, reference in docling_pairs(arguments.folder):
            name = os.path.splitext(os.path.basename(pdf))[0]
            base, metadata = os.path.join(work, name + ".json"), os.path.join(work, name + ".meta.json")
            result = subprocess.run([sys.executable, arguments.script, "convert", "--input", pdf, "--output", base,
                                     "--metadata", metadata], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    text=True, check=False)
            if result.returncode != 0:
                print(f"{name}: conversion failed: {result.stdout.strip()}", file=sys.stderr)
                continue
            with open(base, encoding="utf-8") as handle:
                ours = json.load(handle)
            with open(reference, encoding="utf-8") as handle:
                theirs = json.load(handle)
            order = difflib.SequenceMatcher(None, body_sequence(ours), body_sequence(theirs), autojunk=False).ratio()
            rows.append((name, label_counts(ours), label_counts(theirs), body_tokens(ours), body_tokens(theirs),
                         order))
    width = max(len(r[0]) for r in rows) if rows else 10
    header = f"{'file':<{width}} " + " ".join(f"{label[:14]:>14}" for label in LABELS) + "  recall  precision  order"
    print("counts are ours/Docling's; recall: share of Docling's body words we have; precision: share of ours "
          "Docling has; order: likeness of the body's word sequences")
    print(header)
    for name, ours, theirs, our_tokens, their_tokens, order in rows:
        cells = " ".join(f"{f'{ours[label]}/{theirs[label]}':>14}" for label in LABELS)
        print(f"{name:<{width}} {cells}  {share(our_tokens, their_tokens):6.1%}  {share(their_tokens, our_tokens):9.1%}"
              f"  {order:5.1%}")


if __name__ == "__main__":
    main()
