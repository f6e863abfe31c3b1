#!/usr/bin/python3
"""Scans for the structure of scanned pages: the title, the headings and the pictures a reader
sees on them, in the scan corpus's styles (../make-corpus.py does the scanning).

    make-structure.py        (from anywhere; writes into this folder)

- shots-colour200.pdf: pages 1 and 2 of the browser-printed manual with captioned screenshots
  (../../printed/chromium-shots), scanned "colour200": its title in large type above the text,
  three captioned terminal screenshots (light type on black) and the next page's screenshot
  showing through the paper.
- title-tate.pdf: a vertical title page written by the office suite (title-tate.fodt, from this
  script): the title 「猫・草枕・初恋（抄）」 in large type and its author below it; and
  title-tate-grey300.pdf, its first page scanned "grey300".
Needs what ../make-corpus.py needs, and libreoffice-writer-nogui and fonts-noto-cjk for the
vertical book.
"""
import importlib.util
import io
import os
import subprocess
import sys
import tempfile

import fitz

HERE = os.path.dirname(os.path.abspath(__file__))
SCANS = os.path.dirname(HERE)
DATA = os.path.dirname(SCANS)


def module(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    loaded = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(loaded)
    return loaded


corpus = module("corpus", os.path.join(SCANS, "make-corpus.py"))
sys.path.insert(0, os.path.join(DATA, "printed"))
import sources  # noqa: E402  (the printed corpus's texts and office-suite styles)

TITLE = "猫・草枕・初恋（抄）"
AUTHOR = "夏目漱石"


def scan(source, name, style, pages, out):
    document = fitz.open(source)
    dpi = corpus.STYLES[style]
    colour = style.startswith("colour")
    scanned = []
    for page in pages:
        rng = corpus.rng_for(f"{name}/{page}/{style}")
        image = corpus.render(source, page, dpi, colour)
        if colour:
            behind = corpus.render(source, page + 1, dpi, True) if page < document.page_count else None
            image, quality = corpus.colour_scan(image, behind, rng, page)
        else:
            image, quality = corpus.grey_scan(image, rng, page)
        data = io.BytesIO()
        image.save(data, "JPEG", quality=quality)
        scanned.append((data.getvalue(), image.size, dpi, colour))
    corpus.write_pdf(os.path.join(HERE, out), scanned)
    print(out, os.path.getsize(os.path.join(HERE, out)), "bytes")


def title_tate():
    """A title page set top to bottom, then the first chapter's opening."""
    body = [f'<text:p text:style-name="Title">{sources.x(TITLE)}</text:p>\n',
            f'<text:p text:style-name="Author">{sources.x(AUTHOR)}</text:p>\n',
            sources.fodt_heading(1, "一　猫").replace('text:style-name="Heading_20_1"',
                                                    'text:style-name="Heading_20_1" text:class-names="Break"', 1)]
    body += [sources.fodt_paragraph(p) for p in sources.NEKO[:2]]
    head = sources.FODT_HEAD.format(title=sources.x(TITLE), mode="tb-rl", width="14.8cm", height="10.5cm")
    head = head.replace("</office:automatic-styles>", """ <style:style style:name="Author" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="center" fo:margin-top="1cm" fo:break-after="page"/>
  <style:text-properties fo:font-size="12pt" style:font-size-asian="12pt"/>
 </style:style>
</office:automatic-styles>""")
    fodt = os.path.join(HERE, "title-tate.fodt")
    with open(fodt, "w", encoding="utf-8") as handle:
        handle.write(head + "".join(body) + sources.FODT_TAIL)
    with tempfile.TemporaryDirectory() as profile:
        subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", "pdf",
                        "--outdir", HERE, fodt], check=True, stdout=subprocess.DEVNULL)


def main():
    scan(os.path.join(DATA, "printed", "chromium-shots", "chromium-shots.pdf"), "chromium-shots", "colour200",
         [1, 2], "shots-colour200.pdf")
    title_tate()
    scan(os.path.join(HERE, "title-tate.pdf"), "title-tate", "grey300", [1], "title-tate-grey300.pdf")


if __name__ == "__main__":
    main()
