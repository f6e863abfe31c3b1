"""Writes a document's expected.json from the PDF's own outline (its bookmarks, which the
source's sectioning commands made) and what the author states in the source, so what the
tests expect comes from the document, not from our import.

    expected_outline.py DOCUMENT.pdf OUT.json [--title T] [--author A]
                        [--contents N ...] [--not-contents N ...] [--no-headings]

"outline" is every bookmark with its title, its level (1 for the top) and the 1-based PDF
page it points at. "contents_pages" are the pages of the printed table of contents;
"not_contents_pages" are pages that look like one (a dated change log, a bibliography, an
index) and are none. "no_headings" marks a document whose source has no heading at all."""

import argparse
import json

import fitz


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pdf")
    parser.add_argument("out")
    parser.add_argument("--title")
    parser.add_argument("--author")
    parser.add_argument("--contents", type=int, action="append", default=[])
    parser.add_argument("--not-contents", type=int, action="append", default=[])
    parser.add_argument("--no-headings", action="store_true")
    args = parser.parse_args()

    document = fitz.open(args.pdf)
    expected = {"source": args.pdf, "page_count": document.page_count}
    if args.title:
        expected["title"] = args.title
    if args.author:
        expected["author"] = args.author
    expected["outline"] = [{"title": title, "level": level, "page": page}
                           for level, title, page in document.get_toc(simple=True)]
    if args.no_headings and expected["outline"]:
        raise SystemExit("a document without headings has bookmarks")
    expected["no_headings"] = args.no_headings
    expected["contents_pages"] = sorted(args.contents)
    expected["not_contents_pages"] = sorted(args.not_contents)
    with open(args.out, "w", encoding="utf-8") as out:
        json.dump(expected, out, ensure_ascii=False, indent=1)
        out.write("\n")


main()
