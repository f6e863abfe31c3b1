#!/usr/bin/python3
"""The document script on pages crowded with drawings: makes a PDF of three pages, each with
5,000 small drawn shapes (marks of a map or a scatter chart: squares, ticks and short strokes,
some touching, some not) and a few lines of text, converts it with `local.py convert` as the
application does, and prints the median wall time of three runs beside that of the text book
fixture. Fails when the crowded file takes 5 s or more.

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
        results = {}
        for name, pdf in (("3 pages x 5,000 drawings", crowded),
                          ("text-book-ja.pdf (8 pages)", os.path.join(SOURCE, "tests/data/fixtures/text-book-ja.pdf")),
                          ("chart-tables.pdf (3 pages)",
                           os.path.join(SOURCE, "tests/data/realworld/chart-tables/chart-tables.pdf"))):
            times = [convert_seconds(arguments.local_py, pdf, work) for _ in range(arguments.runs)]
            results[name] = statistics.median(times)
            print(f"{name:32} median {results[name]:.2f} s of {arguments.runs} runs")
    crowded_time = results["3 pages x 5,000 drawings"]
    if crowded_time >= 5.0:
        print(f"FAIL: the crowded pages took {crowded_time:.2f} s (bound 5 s)", file=sys.stderr)
        return 1
    return 0


sys.exit(main())
