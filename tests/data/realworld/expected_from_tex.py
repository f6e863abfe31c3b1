"""Writes a document's expected.json from its LaTeX source and the .aux file of its typesetting
run, so what the tests expect comes from what the author wrote, not from our import.

    expected_from_tex.py SOURCE.tex SOURCE.aux OUT.json [--title-pages N]

The outline is the headings of the source with the numbers and pages TeX gave them (the .aux
table of contents; a printed page n is PDF page n + N when N unnumbered title pages come first,
as \\begin{titlepage} does). The text of each section is its paragraphs in reading order with the
markup taken out: ruby keeps its base text (the reading is an annotation beside the line), code
and URLs keep their characters, a verbatim listing keeps its lines."""

import argparse
import json
import re

LEVELS = {"chapter": 1, "section": 1, "subsection": 2, "subsubsection": 3}


def braced(text, start):
    """The text of the brace group opening at text[start] and the index after it."""
    assert text[start] == "{"
    depth, index = 0, start
    while True:
        character = text[index]
        if character == "\\":
            index += 2
            continue
        if character == "{":
            depth += 1
        elif character == "}":
            depth -= 1
            if depth == 0:
                return text[start + 1:index], index + 1
        index += 1


def plain(text):
    """Source text without its markup."""
    text = re.sub(r"\\ruby\{([^{}]*)\}\{[^{}]*\}", r"\1", text)
    for command in ("texttt", "url", "textbf", "emph", "sffamily", "bfseries"):
        text = re.sub(r"\\" + command + r"\{([^{}]*)\}", r"\1", text)
    text = text.replace(r"\textasciitilde", "~").replace(r"\$", "$").replace(r"\_", "_")
    text = re.sub(r"\\(Huge|huge|LARGE|Large|large|sffamily|bfseries|centering|par)\b\s*", "", text)
    text = re.sub(r"\\(vspace\*?|vfill)(\{[^{}]*\})?", "", text)
    text = text.replace("{", "").replace("}", "")
    return " ".join(text.split())


def paragraphs(body):
    """Paragraphs and verbatim lines of a stretch of the source, in order."""
    result = []
    parts = re.split(r"(\\begin\{Verbatim\}(?:\[[^\]]*\])?\n.*?\\end\{Verbatim\})", body, flags=re.S)
    for part in parts:
        if part.startswith("\\begin{Verbatim}"):
            lines = part.split("\n")[1:-1]
            result.extend(line for line in lines if line.strip())
            continue
        for paragraph in re.split(r"\n\s*\n", part):
            paragraph = re.sub(r"\\(begin|end)\{(center|titlepage)\}", "", paragraph)
            text = plain(paragraph)
            if text:
                # Lines of a Japanese paragraph join without spaces; the source breaks lines
                # only between sentences.
                result.append(re.sub(r"(?<=[^\x00-\x7f]) (?=[^\x00-\x7f])", "", text))
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("aux")
    parser.add_argument("out")
    parser.add_argument("--title-pages", type=int, default=1)
    args = parser.parse_args()

    source = open(args.source, encoding="utf-8").read()
    source = "\n".join(line for line in source.split("\n") if not line.lstrip().startswith("%"))
    body = source[source.index("\\begin{document}") + len("\\begin{document}"):source.index("\\end{document}")]
    contents = re.findall(r"\\contentsline \{(\w+)\}\{\\numberline \{([^{}]*)\}(.*?)\}\{(\d+)\}\{",
                          open(args.aux, encoding="utf-8").read())

    title_page = []
    match = re.search(r"\\begin\{titlepage\}(.*?)\\end\{titlepage\}", body, flags=re.S)
    if match:
        title_page = [plain(group) for group in re.findall(r"\{\\[^{}]*?\\par\}|\{[^{}]*\\par\}", match.group(1))]
        title_page = [line for line in title_page if line]
        body = body[match.end():]

    heads = list(re.finditer(r"\\(chapter|section|subsection|subsubsection)\{", body))
    if len(heads) != len(contents):
        raise SystemExit(f"{len(heads)} headings in the source but {len(contents)} in the .aux")
    front = paragraphs((body[:heads[0].start()] if heads else body).replace("\\clearpage", ""))
    sections = []
    for index, (head, entry) in enumerate(zip(heads, contents)):
        title, after = braced(body, head.end() - 1)
        end = heads[index + 1].start() if index + 1 < len(heads) else len(body)
        kind, number, _aux_title, page = entry
        sections.append({
            "title": plain(title),
            "number": number,
            "level": LEVELS[head.group(1)],
            "page": int(page) + args.title_pages,
            "paragraphs": paragraphs(body[after:end].replace("\\clearpage", "")),
        })
    metadata = dict(re.findall(r"pdf(title|author)=\{([^{}]*)\}", source))
    expected = {
        "source": args.source,
        "title": metadata.get("title", ""),
        "author": metadata.get("author", ""),
        "title_page": title_page,
        "outline": [{"title": s["title"], "number": s["number"], "level": s["level"], "page": s["page"]}
                    for s in sections],
        "front": front,
        "sections": sections,
    }
    with open(args.out, "w", encoding="utf-8") as handle:
        json.dump(expected, handle, ensure_ascii=False, indent=1)
        handle.write("\n")


if __name__ == "__main__":
    main()
