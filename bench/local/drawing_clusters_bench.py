#!/usr/bin/python3
"""The document script on pages crowded with drawings: makes a PDF of three pages, each with
5,000 small drawn shapes (marks of a map or a scatter chart: squares, ticks and short strokes,
some touching, some not) and a few lines of text, and one of three pages each holding 5,000
square annotations with their appearances (a proof-reader's marks, a survey's points); converts
each with `local.py convert` as the application does, and prints the median wall time of three
runs beside that of the text book fixture. Fails when a crowded file takes 5 s or more.

    drawing_clusters_bench.py [--runs N] [--local-py PATH]

Pin it to a few cores on a shared machine: taskset -c 2-5 build/bench/bin/local_drawing_clusters"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

# The source tree: written in by the build when it copies this script to build/bench/bin, else
# the tree this script sits in.
CONFIGURED = "@PROJECT_SOURCE_DIR@"
SOURCE = CONFIGURED if not CONFIGURED.startswith("@") else os.path.normpath(
    os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", ".."))


def crowded_pdf(path, pages=3, shapes=5000, seed=11):
    import fitz

    generator = random.Random(seed)
    document = fitz.open()
    for number in range(pages):
        page = document.new_page(width=595, height=842)
        page.insert_text((60, 60), f"Page {number + 1}: stations of the survey", fontsize=12, fontname="helv")
        shape = page.new_shape()
        for index in range(shapes):
            x, y = generator.uniform(40, 555), generator.uniform(90, 800)
            kind = index % 3
            if kind == 0:
                shape.draw_rect(fitz.Rect(x, y, x + 2.5, y + 2.5))
            elif kind == 1:
                shape.draw_line((x, y), (x + generator.uniform(3, 9), y))
            else:
                shape.draw_line((x, y), (x, y + generator.uniform(3, 9)))
            # One drawing a mark, as map and chart software writes them.
            shape.finish(color=(0, 0, 0), fill=(0.3, 0.3, 0.3) if kind == 0 else None, width=0.4)
        shape.commit()
    document.save(path, garbage=3, deflate=True)


def annotated_pdf(path, pages=3, annotations=5000, seed=7):
    """Square annotations, each drawn by its own appearance stream, written out as plain PDF
    objects: every reading of such a page runs 5,000 appearances."""
    generator = random.Random(seed)
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)

    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    tree = add(None)
    kids = []
    appearance = b"1 0 0 RG 0.5 w 0.25 0.25 3.5 3.5 re S"
    for number in range(pages):
        annots = []
        for _ in range(annotations):
            x, y = generator.uniform(40, 550), generator.uniform(40, 750)
            form = add(b"<< /Type /XObject /Subtype /Form /BBox [0 0 4 4] /Length %d >>\nstream\n%s\nendstream"
                       % (len(appearance), appearance))
            annots.append(add(b"<< /Type /Annot /Subtype /Square /Rect [%.2f %.2f %.2f %.2f] /C [1 0 0] "
                              b"/Border [0 0 0.5] /AP << /N %d 0 R >> /F 4 >>" % (x, y, x + 4, y + 4, form)))
        text = b"BT /F1 12 Tf 60 780 Td (Page %d: marked survey) Tj ET" % (number + 1)
        content = add(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text))
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 %d 0 R >> >>"
                        b" /Contents %d 0 R /Annots [%s] >>"
                        % (tree, font, content, b" ".join(b"%d 0 R" % a for a in annots))))
    objects[tree - 1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), pages)
    catalog = add(b"<< /Type /Catalog /Pages %d 0 R >>" % tree)
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, catalog, xref)
    with open(path, "wb") as file:
        file.write(out)


def convert_seconds(local_py, pdf, work):
    started = time.monotonic()
    subprocess.run(["/usr/bin/python3", local_py, "convert", "--input", pdf, "--output",
                    os.path.join(work, "base.json"), "--metadata", os.path.join(work, "conversion.json")],
                   check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--local-py", default=os.path.join(SOURCE, "resources", "local.py"))
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=os.environ.get("TOMELET_BENCH_DATA")) as work:
        crowded = os.path.join(work, "crowded.pdf")
        crowded_pdf(crowded)
        annotated = os.path.join(work, "annotated.pdf")
        annotated_pdf(annotated)
        results = {}
        crowded_names = ("3 pages x 5,000 drawings", "3 pages x 5,000 annotations")
        for name, pdf in ((crowded_names[0], crowded), (crowded_names[1], annotated),
                          ("text-book-ja.pdf (8 pages)", os.path.join(SOURCE, "tests/data/fixtures/text-book-ja.pdf")),
                          ("chart-tables.pdf (3 pages)",
                           os.path.join(SOURCE, "tests/data/realworld/chart-tables/chart-tables.pdf"))):
            times = [convert_seconds(arguments.local_py, pdf, work) for _ in range(arguments.runs)]
            results[name] = statistics.median(times)
            print(f"{name:32} median {results[name]:.2f} s of {arguments.runs} runs")
    failed = 0
    for name in crowded_names:
        if results[name] >= 5.0:
            print(f"FAIL: {name} took {results[name]:.2f} s (bound 5 s)", file=sys.stderr)
            failed = 1
    return failed


sys.exit(main())
