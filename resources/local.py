#!/usr/bin/env python3
"""Tomelet's document script, run by the application in a child process.

Commands:
  convert       PDF -> base DoclingDocument (+ a JSON object describing the conversion)
  enrich        base DoclingDocument + the application's enrichment document -> merged document
  encode-pages  a folder of %06d.jpg images -> %06d.webp images
  split-spreads PDF whose scans hold two facing pages each -> a PDF of one page a printed page
  self-test     imports what the commands need; fails when something is missing

`convert` uses Docling when it can be imported. Without it, the document is built from the PDF's
own text layer with PyMuPDF; pages without a text layer are laid out from the lines the application
recognised (--recognised-lines) or else recognised with the Tesseract program.
Every command exits with status 0 on success and with a non-zero status and a readable message on
its output otherwise.
"""

import argparse
import os
import signal
import sys

# The modules sit beside this file, in the source tree, the build tree and an installation alike.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tomelet_local.common import STARTING_PARENT, ScriptError  # noqa: E402
from tomelet_local.convert import command_convert, command_self_test  # noqa: E402
from tomelet_local.encode import command_encode_pages  # noqa: E402
from tomelet_local.enrich import command_enrich  # noqa: E402
from tomelet_local.spreads import command_split_spreads  # noqa: E402


def make_parser():
    parser = argparse.ArgumentParser(
        prog="local.py", description="Tomelet's document conversion, enrichment and page encoding.")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")

    convert = commands.add_parser("convert", help="convert a PDF into a DoclingDocument")
    convert.add_argument("--input", required=True, help="the source PDF")
    convert.add_argument("--output", required=True, help="where to write the DoclingDocument")
    convert.add_argument("--metadata", required=True, help="where to write the conversion object")
    convert.add_argument("--title", default="", help="the document's name (pass it as --title=VALUE)")
    convert.add_argument("--recognised-lines", default=None,
                         help="a file of lines the application recognised; pages without a text layer are "
                              "laid out from them (waits for the file when it isn't there yet)")
    for option, default in (("--threads", 4), ("--ocr-batch-size", 4), ("--layout-batch-size", 4),
                            ("--table-batch-size", 4), ("--queue-size", 100)):
        convert.add_argument(option, type=int, default=default)
    convert.set_defaults(handler=command_convert)

    enrich = commands.add_parser("enrich", help="merge the enrichment document into a DoclingDocument")
    for option in ("--base", "--enrichment", "--output", "--metadata", "--analytics-root", "--analytics-pages"):
        enrich.add_argument(option, required=True)
    enrich.set_defaults(handler=command_enrich)

    encode = commands.add_parser("encode-pages", help="encode %%06d.jpg images as WebP")
    encode.add_argument("--input", required=True)
    encode.add_argument("--output", required=True)
    encode.add_argument("--workers", type=int, default=1)
    encode.add_argument("--lossless", action="store_true")
    encode.set_defaults(handler=command_encode_pages)

    split = commands.add_parser("split-spreads", help="write a PDF with each two-page spread scan as two pages")
    split.add_argument("--input", required=True, help="the source PDF")
    split.add_argument("--output", required=True, help="where to write the PDF of single pages")
    split.add_argument("--metadata", required=True, help="where to write the page map (only when split)")
    split.set_defaults(handler=command_split_spreads)

    check = commands.add_parser("self-test", help="check that the converter's libraries can be imported")
    check.set_defaults(handler=command_self_test)
    return parser


# The application names itself here when it starts this script directly.
PARENT_VARIABLE = "TOMELET_PARENT_PID"


def end_with_parent():
    """Ends this script the moment the process that started it dies, killed or not: a conversion
    outliving a killed application would go on writing into the work folder the next start sweeps,
    and make it again, unmarked. Nothing may run after the death: a Python signal handler runs only
    when the main thread next runs Python code, and unwinding waits for the work in progress (a
    pool's page runs), while the next start may already be sweeping.

    The application names itself here (PARENT_VARIABLE) when it starts this script directly, from a
    thread that waits for it to end: then the kernel kills us with SIGKILL as it dies. Another
    parent (uv's runs, a shell) may start us from a thread that ends before its process, which the
    kernel tells the same way: there SIGUSR1, and only a changed parent ends us, at once and without
    unwinding. An application killed before this runs (the interpreter's start and the imports take
    a good part of a second on a busy machine) is no longer our parent by then: one that named
    itself, or one that died after the first module read the parent (STARTING_PARENT), ends us at
    once too. Only an unnamed parent gone before the interpreter read it can't be told from the
    process that took us in."""
    parent = STARTING_PARENT
    named = os.environ.pop(PARENT_VARIABLE, "")
    if named.isdigit() and int(named) != parent:  # gone before we started
        os._exit(143)
    if os.getppid() != parent:  # gone during the imports
        os._exit(143)
    started_by_application = named.isdigit()

    def parent_gone(number, frame):
        if os.getppid() != parent:
            os.write(2, b"error: the application ended before the conversion did\n")
            os._exit(1)

    if not started_by_application:
        signal.signal(signal.SIGUSR1, parent_gone)
    try:
        import ctypes
        death_signal = signal.SIGKILL if started_by_application else signal.SIGUSR1
        ctypes.CDLL(None, use_errno=True).prctl(1, death_signal)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        return
    if os.getppid() != parent:  # gone before the request was made
        os._exit(143)


def main(argv):
    end_with_parent()
    parser = make_parser()
    arguments = parser.parse_args(argv)
    if not getattr(arguments, "command", None):
        parser.print_help()
        return 2
    # A termination request unwinds normally, so work files are removed on the way out.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    try:
        return arguments.handler(arguments)
    except ScriptError as error:
        print(f"error: {error}", file=sys.stderr)
        return 1
    except MemoryError:
        print("error: out of memory", file=sys.stderr)
        return 1
    except RuntimeError as error:
        # What the PDF library refuses on a page (an image too wide to draw, say): one line, as
        # every other failure of the file, not a trace of the library's calls.
        print(f"error: the PDF library could not read a page: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
