"""Writes expected.json: every page's printed lines as the typesetter set them (the text layer of
the typeset PDFs, which comes from the .tex sources), and the headings the chapter pages open with."""

import json
import re

import fitz

documents = {}
for name in ["novel-vertical", "contents", "chapters"]:
    pages = []
    for page in fitz.open(f"{name}.pdf"):
        lines = [line.replace("\u3000", " ").strip() for line in page.get_text().splitlines()]
        pages.append([line for line in lines if line])
    documents[name] = {"pages": pages}

with open("chapters.tex", encoding="utf-8") as source:
    documents["chapters"]["headings"] = re.findall(r"\\opening\{([^}]*)\}", source.read())
with open("contents.tex", encoding="utf-8") as source:
    documents["contents"]["entries"] = [
        {"title": title, "page": int(page)} for title, page in re.findall(r"\\entry\{([^}]*)\}\{(\d+)\}", source.read())]

with open("expected.json", "w", encoding="utf-8") as out:
    json.dump(documents, out, ensure_ascii=False, indent=1)
    out.write("\n")
