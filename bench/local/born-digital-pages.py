#!/usr/bin/python3
"""Pages per minute of the document script's conversion of born-digital PDFs (text layer, no
recognition), as the application runs it: /usr/bin/python3 local.py convert, one child process
a file. Converts each PDF RUNS times and prints the median wall time per file and the pages per
minute over all of them; with --baseline, a second script (for instance the last release's,
`git show main:resources/...` into a folder) is timed in the same run, the two alternating, and
the ratio is printed. The machine is shared: pin it, e.g. `taskset -c 2,3`.

  /usr/bin/python3 bench/local/born-digital-pages.py [--script resources/local.py]
      [--baseline OTHER/local.py] [--runs 5] [PDF ...]

Without PDFs, the documents of tests/data/realworld, those of tests/data/printed (a browser's and
an office suite's) and the born-digital fixtures are timed.
"""

import argparse
import glob
import os
import statistics
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def default_pdfs():
    pdfs = sorted(glob.glob(os.path.join(ROOT, "tests", "data", "realworld", "*", "*.pdf")))
    pdfs += sorted(glob.glob(os.path.join(ROOT, "tests", "data", "printed", "*", "*.pdf")))
    pdfs += [os.path.join(ROOT, "tests", "data", "fixtures", name)
             for name in ("text-book-ja.pdf", "born-digital-vertical-ja.pdf", "born-digital-en.pdf")]
    return [p for p in pdfs if os.path.exists(p)]


def page_count(pdf):
    import fitz
    with fitz.open(pdf) as document:
        return document.page_count


def convert_seconds(script, pdf, folder):
    started = time.monotonic()
    result = subprocess.run(["/usr/bin/python3", script, "convert", "--input", pdf,
                             "--output", os.path.join(folder, "base.json"),
                             "--metadata", os.path.join(folder, "conversion.json"), "--threads", "1"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    elapsed = time.monotonic() - started
    if result.returncode != 0:
        raise SystemExit(f"{script} failed on {pdf}:\n{result.stdout.decode('utf-8', 'replace')}")
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pdfs", nargs="*")
    parser.add_argument("--script", default=os.path.join(ROOT, "resources", "local.py"))
    parser.add_argument("--baseline")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    pdfs = args.pdfs or default_pdfs()
    scripts = [("script", args.script)] + ([("baseline", args.baseline)] if args.baseline else [])
    times = {(name, pdf): [] for name, _ in scripts for pdf in pdfs}
    with tempfile.TemporaryDirectory() as folder:
        for _ in range(args.runs):
            for pdf in pdfs:
                for name, script in scripts:
                    times[(name, pdf)].append(convert_seconds(script, pdf, folder))
    total_pages = 0
    totals = {name: 0.0 for name, _ in scripts}
    print(f"{'file':32} {'pages':>5} " + " ".join(f"{name + ' s':>12}" for name, _ in scripts))
    for pdf in pdfs:
        pages = page_count(pdf)
        total_pages += pages
        medians = []
        for name, _ in scripts:
            median = statistics.median(times[(name, pdf)])
            totals[name] += median
            medians.append(median)
        print(f"{os.path.basename(pdf):32} {pages:5d} " + " ".join(f"{m:12.3f}" for m in medians))
    for name, _ in scripts:
        print(f"{name}: {total_pages} pages in {totals[name]:.2f} s (medians of {args.runs} runs): "
              f"{60 * total_pages / totals[name]:.0f} pages per minute")
    if args.baseline:
        print(f"script / baseline time: {totals['script'] / totals['baseline']:.2f}")


if __name__ == "__main__":
    main()
