#!/usr/bin/python3
"""Makes a long scanned book the way a reader's scanner makes one: the pages of a born-digital
document of tests/data/realworld scanned gray at 300 dpi in the corpus style of
tests/data/scans/make-corpus.py ("grey300": turned ±0.25–0.6°, paper tone, light falling off,
Gaussian noise σ 6.5, JPEG 80), repeated in order until the book has PAGES pages.

    make-scanned-book.py DOCUMENT PAGES OUT.pdf

DOCUMENT is "manual-h" (a horizontal Japanese manual of ten A5 pages with chapters, sections and
listings), "novel-tate" (a vertical Japanese novel of thirteen A5 pages) or "licence" (a dense
English text of ten A4 pages, about 3,600 characters and twenty paragraphs a page under numbered
section headings, the way a guide or a manual is set: the GNU GPL version 3 that every Debian system
holds in /usr/share/common-licenses, set here in Times at 10 pt). Every page of the output is an image object of
its own (a repeated page's JPEG bytes written again), so the file is as large as a real scan of
that many pages. Each born page is scanned once; the bytes come out the same on every run.
Needs python3-pil, python3-numpy, python3-fitz and poppler-utils.
"""
import io
import os
import re
import sys
import tempfile

import fitz

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "data")
sys.path.insert(0, os.path.join(DATA, "scans"))
corpus = __import__("make-corpus")

DOCUMENTS = {
    "manual-h": "realworld/manual-h/manual-h.pdf",
    "novel-tate": "realworld/novel-tate/novel-tate.pdf",
    "licence": None,
}
DPI = 300
LICENCE = "/usr/share/common-licenses/GPL-3"


def set_licence(path):
    """Sets the licence's paragraphs on A4 pages: a short line that opens with a number or is all
    capitals is a heading."""
    text = open(LICENCE, encoding="utf-8").read()
    document = fitz.open()
    page, top = None, 0.0
    margin, width, height = 56.0, 595.0, 842.0
    for paragraph in (p.strip() for p in re.split(r"\n\s*\n", text)):
        if not paragraph:
            continue
        line = " ".join(paragraph.split())
        heading = len(line) < 90 and re.match(r"^(\d+\.|[A-Z][A-Z ,.]+$)", line) is not None
        font, size, gap = ("tibo", 12.0, 8.0) if heading else ("tiro", 10.0, 5.0)
        while True:
            if page is None or top > height - margin - 3 * size:
                page, top = document.new_page(width=width, height=height), margin
            box = fitz.Rect(margin, top, width - margin, height - margin)
            left = page.insert_textbox(box, line, fontname=font, fontsize=size, align=fitz.TEXT_ALIGN_JUSTIFY)
            if left >= 0:
                top = height - margin - left + gap
                break
            page = None
    document.save(path)



def scanned_pages(name, folder):
    if name == "licence":
        source = os.path.join(folder, "licence.pdf")
        set_licence(source)
    else:
        source = os.path.join(DATA, DOCUMENTS[name])
    pages = []
    for page in range(1, fitz.open(source).page_count + 1):
        image, quality = corpus.grey_scan(corpus.render(source, page, DPI, False),
                                          corpus.rng_for(f"{name}/{page}/grey300"), page)
        data = io.BytesIO()
        image.save(data, "JPEG", quality=quality)
        pages.append((data.getvalue(), image.size))
    return pages


def write_pdf(path, scans, count):
    """Writes `count` pages, page i the scan i mod len(scans), straight to the file."""
    first_page = 3
    objects_per_page = 3
    offsets = []
    with open(path + ".part", "wb") as out:
        def put(body):
            offsets.append(out.tell())
            out.write(b"%d 0 obj\n" % len(offsets))
            out.write(body)
            out.write(b"\nendobj\n")

        out.write(b"%PDF-1.4\n%\xc7\xec\x8f\xa2\n")
        put(b"<< /Type /Catalog /Pages 2 0 R >>")
        kids = b" ".join(b"%d 0 R" % (first_page + objects_per_page * i + 2) for i in range(count))
        put(b"<< /Type /Pages /Count %d /Kids [%s] >>" % (count, kids))
        for i in range(count):
            data, (w, h) = scans[i % len(scans)]
            pw, ph = w * 72.0 / DPI, h * 72.0 / DPI
            put(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray"
                b" /BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n%s\nendstream"
                % (w, h, len(data), data))
            draw = b"q %.4f 0 0 %.4f 0 0 cm /Scan Do Q" % (pw, ph)
            put(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(draw), draw))
            put(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.4f %.4f]"
                b" /Resources << /XObject << /Scan %d 0 R >> >> /Contents %d 0 R >>"
                % (pw, ph, len(offsets) - 1, len(offsets)))
        xref_at = out.tell()
        out.write(b"xref\n0 %d\n0000000000 65535 f \n" % (len(offsets) + 1))
        out.write(b"".join(b"%010d 00000 n \n" % o for o in offsets))
        out.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(offsets) + 1, xref_at))
    os.replace(path + ".part", path)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in DOCUMENTS or not sys.argv[2].isdigit() or int(sys.argv[2]) < 1:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as folder:
        write_pdf(sys.argv[3], scanned_pages(sys.argv[1], folder), int(sys.argv[2]))


if __name__ == "__main__":
    main()
