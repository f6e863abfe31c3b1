"""The `convert` command: a PDF becomes a base DoclingDocument."""

import concurrent.futures
import contextlib
import datetime
import multiprocessing
import os
import signal
import shutil
import subprocess
import sys
import tempfile

from .common import (DOCLING_SCHEMA_NAME, DOCLING_SCHEMA_VERSION, ScriptError, binary_hash, dying_with_this_process,
                     killed_with_parent, output_folders, readable, utf8_named, write_json)
from .layout import (Block, BodyStyle, Line, attach_captions, body_font_size, classify, find_pictures, find_tables,
                     finish_text_block, furniture_blocks, is_caption_text, join_caption_labels, mark_furniture,
                     join_heading_lines, mark_ruby, mark_title, merge_baselines, ocr_blocks, page_drawings, page_lines,
                     reading_order, text_blocks)
from .drawings import is_outlined_text_page
from .scanned_figures import find_scanned_floats
from .ocr import OCR_DPI, recognise_page, render_page, stop_recognition
from .recognised import page_lines as recognised_page_lines, read_recognised_lines, wait_for_file
from .scanheadings import mark_headings, mark_running_heads, mark_scanned_title, mark_vertical_headings
from .textlayer import PopplerText, has_recognition_layer, poppler_lines, unified_characters, without_controls
from .writer import DocumentWriter


def poppler_page_lines(path, page_number):
    """The text-layer lines of a page whose content the library can't interpret, read by poppler:
    a Type 3 glyph whose procedure shows a glyph of its own font, which the library follows until
    its stack runs out where poppler draws it once. Horizontal lines, each as tall as its box."""
    lines = []
    for box, text in poppler_lines(path, page_number):
        text = unified_characters(without_controls(text))
        if text.strip():
            lines.append(Line(text, box, box[3] - box[1], False, False, "pdf-text-layer"))
    return lines


def vertical_page(blocks):
    """True when most of the page's text is set vertically."""
    vertical = sum(len(b.text) for b in blocks if b.vertical)
    return vertical > 0 and vertical >= sum(len(b.text) for b in blocks if not b.vertical)


def open_intact_pdf(fitz, path):
    """The PDF at `path`, opened by the library and checked whole; a clear error for a file it
    can't open, an encrypted one, or a damaged one (check_intact)."""
    try:
        document = fitz.open(path)
    except Exception as error:  # PyMuPDF raises its own error kinds
        raise ScriptError(f"cannot open the PDF {path}: {error}")
    if document.needs_pass:
        raise ScriptError(f"the PDF is encrypted: {path}")
    check_intact(document, path)
    return document


def check_intact(document, path):
    """Refuses a damaged or truncated PDF. The library rebuilds a broken cross-reference table
    silently and would then give pages of an invented size with nothing on them; a page whose
    own object or content streams are missing after that repair means the file is incomplete.
    A page tree that claims more pages than the file has objects lists the same pages over and
    over (a few kilobytes can claim millions): refused at once, as poppler refuses it. (A repaired
    file's tree is rebuilt from the page objects found, so its count is real.)"""
    if not document.is_pdf:
        return
    if not document.is_repaired:
        if document.page_count > document.xref_length():
            raise ScriptError(f"the PDF's page tree is damaged: page count {document.page_count} larger than "
                              f"number of objects {document.xref_length()}: {path}")
        return
    if document.page_count == 0:
        raise ScriptError(f"the PDF is damaged or truncated (no readable page): {path}")
    size = document.xref_length()
    for index in range(document.page_count):
        try:
            page = document[index]
            contents = page.get_contents()
            intact = 0 < page.xref < size and all(
                0 < xref < size and document.xref_is_stream(xref) for xref in contents)
        except Exception:  # PyMuPDF raises its own error kinds on broken objects
            intact = False
        if not intact:
            raise ScriptError(f"the PDF is damaged or truncated (page {index + 1} cannot be read): {path}")


# How the PDF library fares with a file, told by a forked copy of this process: whether it opens
# the file and finds every page, or fails on a page tree nested too deep for it, or dies (on the
# outline, which it reads as it opens a file) or finds an outline nested deeper than a book's.
OPENS, TOO_DEEP, DIES = "opens", "too deep", "dies"
# What the library says of a structure too deep for it.
TOO_DEEP_SIGNS = ("recursion", "stack overflow")
_TRIAL_EXIT = {0: OPENS, 3: TOO_DEEP, 4: DIES}


def open_trial(path):
    """The library reads the whole outline as it opens a file, one level of its own recursion a
    level, and looks pages up the same way: an outline or page tree thousands of levels deep
    (hostile, never a book's) overflows its stack and kills the process, or fails every page with
    "too much recursion". Tried in a forked copy of this process, which ends either way, before
    this one relies on it. How deep the library gets before its stack runs out depends on the
    stack's size (ulimit -s; a sanitizer or a CI runner may set another), so a structure deeper
    than a book's counts as too deep whether or not this copy survives it."""
    import fitz
    parent = os.getpid()
    pid = os.fork()
    if pid == 0:
        # Killed with this process: a trial reading a hostile structure may take a while.
        killed_with_parent(parent)
        code, document = 0, None
        try:
            fitz.TOOLS.mupdf_display_errors(False)
            document = fitz.open(path)
            # Survived here with a large stack, the outline would end the conversion later on
            # a smaller one, or in a lookup of its own.
            if outline_depth(document) > OUTLINE_DEPTH:
                os._exit(4)
            # Lookups through the parents (the size, inherited resources) recurse a level a
            # level and end the process, in this copy or later in the conversion itself: a tree
            # deeper than any book's is read from its pages alone whether or not this copy
            # survives it.
            if document.page_count and page_tree_depth(document, 0) > PAGE_TREE_DEPTH:
                os._exit(3)
            for index in range(document.page_count):
                # The size is looked up through the page's parents: a tree too deep for the
                # library ends the process here, with no message.
                document.load_page(index).rect
        except Exception as error:  # PyMuPDF raises its own error kinds
            code = 3 if any(sign in str(error) for sign in TOO_DEEP_SIGNS) else 0
            # The library calls a tree past its own depth a cycle: only a real cycle is
            # damage, which the conversion reports as such.
            if code == 0 and "cycle in page tree" in str(error) and document is not None:
                code = 3 if (page_tree_height(document) or 0) > PAGE_TREE_DEPTH else 0
        os._exit(code)
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        return DIES
    return _TRIAL_EXIT.get(os.WEXITSTATUS(status), TOO_DEEP)


# Levels of an outline past which a file is read from its pages alone. Books' outlines (parts,
# chapters, sections and a few levels below) are a handful of levels deep; the library's
# recursion fails tens of thousands of levels down (a 100,000-level outline needs 11 MiB of
# stack), where exactly depending on the stack's size.
OUTLINE_DEPTH = 64


def outline_depth(document):
    """How deep the file's outline nests, followed through the file's objects one entry at a
    time (no recursion), each entry once, counted up to one past OUTLINE_DEPTH."""
    kind, value = document.xref_get_key(document.pdf_catalog(), "Outlines")
    if kind != "xref":
        return 0
    deepest, seen, waiting = 0, set(), [(int(value.split()[0]), 0)]
    while waiting and deepest <= OUTLINE_DEPTH:
        xref, depth = waiting.pop()
        if xref in seen:
            continue
        seen.add(xref)
        deepest = max(deepest, depth)
        for key, level in (("First", depth + 1), ("Next", depth)):
            kind, value = document.xref_get_key(xref, key)
            if kind == "xref":
                waiting.append((int(value.split()[0]), level))
    return deepest


# Levels of a page tree past which a file is read from its pages alone. Books' trees, as
# typesetting programs and office suites write them, are a handful of levels deep.
PAGE_TREE_DEPTH = 64


def page_tree_height(document):
    """How deep the page tree nests down its first kids, followed one object at a time from the
    catalog (no recursion, no page lookup), counted up to one past PAGE_TREE_DEPTH; None for a
    tree that comes back to a node it passed. The library's own page lookups stop at a depth of
    their own and call a deeper tree a cycle, where exactly depending on the stack and the
    process's layout (the same 3,000-level tree was read in one run and a cycle in the next)."""
    kind, value = document.xref_get_key(document.pdf_catalog(), "Pages")
    seen, depth = set(), 0
    while kind == "xref" and depth <= PAGE_TREE_DEPTH:
        xref = int(value.split()[0])
        if xref in seen:
            return None
        seen.add(xref)
        kind, kids = document.xref_get_key(xref, "Kids")
        first = kids.strip("[] ").split()[:3] if kind == "array" else []
        if len(first) < 3 or first[2] != "R":
            break
        kind, value, depth = "xref", " ".join(first), depth + 1
    return depth


def page_tree_depth(document, index):
    """How many parents the page at `index` has, followed one at a time through the file's
    objects (no recursion), counted up to one past PAGE_TREE_DEPTH."""
    xref, depth = document.page_xref(index), 0
    while depth <= PAGE_TREE_DEPTH:
        kind, value = document.xref_get_key(xref, "Parent")
        if kind != "xref":
            break
        xref, depth = int(value.split()[0]), depth + 1
    return depth


def pages_only_copy(path, folder):
    """The file's pages alone, copied by qpdf into `folder`: no outline, and a page tree of one
    level, with the pages in their order, so page numbers stay as they were."""
    program = shutil.which("qpdf")
    if program is None:
        raise ScriptError(f"the PDF's structure is nested too deep to read, and qpdf is missing: {path}")
    copy = os.path.join(folder, "pages.pdf")
    try:
        # Exit status 3: written, with warnings about what was left out.
        result = subprocess.run(dying_with_this_process([program, "--empty", "--pages", path, "1-z", "--", copy]),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600, check=False)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise ScriptError(f"the PDF's structure is nested too deep to read: {error}")
    if result.returncode not in (0, 3) or not os.path.isfile(copy):
        detail = result.stderr.decode("utf-8", "replace").strip().splitlines()
        raise ScriptError("the PDF's structure is nested too deep to read"
                          + (f": {detail[-1]}" if detail else ""))
    return copy


@contextlib.contextmanager
def readable_structure(path, work):
    """A file the library can read for `path`: the file itself, or its pages alone, copied into a
    folder inside `work`, when its outline or page tree is nested too deep (open_trial); with the
    reason, or None."""
    trial = open_trial(path)
    if trial == OPENS:
        yield path, None
        return
    with tempfile.TemporaryDirectory(prefix=".pages-only-", dir=work) as folder:
        yield pages_only_copy(path, folder), "outline" if trial == DIES else "page tree"


@contextlib.contextmanager
def ocr_work_folder(output):
    """A private folder for page images beside the output, i.e. inside the work folder the
    application hands the conversion and removes after it, even when it kills the script. Never
    the work folder itself again once it is gone."""
    parent = os.path.dirname(os.path.abspath(output)) or "."
    folder = tempfile.mkdtemp(prefix=".ocr-pages-", dir=parent)
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def recognise_and_remove(image):
    try:
        return recognise_page(image)
    finally:
        try:
            os.unlink(image.path)
        except OSError:
            pass


def recognise_pages(document, indices, arguments):
    """Recognises the pages at `indices`: {index: (lines, vertical)} and the pages whose
    resolution was lowered. This thread renders (PyMuPDF is not thread-safe); the Tesseract
    runs go to a pool, with a bounded number of page images waiting."""
    recognised, reduced = {}, []
    if not indices:
        return recognised, reduced
    workers = max(1, min(arguments.threads or 1, len(indices)))
    with ocr_work_folder(arguments.output) as folder, \
            concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        running = {}

        def collect(futures):
            for future in futures:
                index = running.pop(future)
                recognised[index] = future.result()

        try:
            for index in indices:
                if len(running) >= 2 * workers:
                    done, _ = concurrent.futures.wait(running, return_when=concurrent.futures.FIRST_COMPLETED)
                    collect(done)
                image = render_page(document[index], index, folder)
                if image.reduced:
                    reduced.append({"page": index + 1, "dpi": image.dpi})
                    print(f"warning: page {index + 1}: recognised at {image.dpi:g} dpi instead of {OCR_DPI}, "
                          f"the page is too large", file=sys.stderr)
                running[pool.submit(recognise_and_remove, image)] = index
            collect(list(running))
        except BaseException:
            # Stopped or failed: end the runs in progress rather than wait for them.
            stop_recognition()
            raise
    return recognised, reduced


def scanned_page_blocks(page, lines, page_no, height, first=False):
    """The blocks of a recognised page: its pictures and ruled tables found on the page image,
    with their captions, among the paragraphs of the lines left."""
    tables, pictures = find_scanned_floats(page, lines, page_no)
    for picture in pictures:
        inner = [Block("text", page_no, l.box, label="text", lines=[l]) for l in picture.lines]
        for block in inner:
            finish_text_block(block)
            block.source = "tesseract"
        picture.children = inner
    # Headings are told among the lines the pictures and tables left; the running heads were
    # told by comparing pages.
    text = [l for l in lines if l.label in ("text", "page_header", "page_footer")]
    mark_headings(page, text, [f.box for f in tables + pictures], [l for l in lines if l.label == "table_cell"])
    mark_vertical_headings(text, page)
    if first:
        mark_scanned_title(text, height)
    blocks = ocr_blocks(text, page_no, height)
    for block in blocks:
        if block.label == "text" and not block.vertical and is_caption_text(block.text, recognised=True):
            block.label = "caption"
    floating = tables + pictures
    attach_captions(blocks, floating)
    if not floating:
        return blocks
    # Each table and picture goes before the first text block that starts below its top (on a
    # vertical page: left of its right side), furniture staying first and last.
    vertical = any(b.vertical for b in blocks)
    placed = list(blocks)
    for item in sorted(floating, key=lambda f: -f.box[2] if vertical else f.box[1]):
        position = next((i for i, b in enumerate(placed) if b.label != "page_header" and b.kind == "text"
                         and (b.box[2] < item.box[2] if vertical else b.box[1] > item.box[1])), None)
        if position is None:
            position = next((i for i, b in enumerate(placed) if b.label == "page_footer"), len(placed))
        placed.insert(position, item)
    return placed


# Scanned pages are laid out by this many processes at most, and only books of at least
# SCANNED_PAGES_APART pages: each page takes a good half second of image work (its ink measured at
# 150 dpi, its paper evened out, its headings' type measured), a long book's minutes on one core
# after its pages were read, while a process costs its start and a PDF opened again. Each holds
# 60-90 MiB (and a recognition run of a heading's line, 50 MiB more) beside the page images' WebP
# encoding, which runs at a lower priority beside this layout and the stages after it. On 30 pages
# of bench/import/make-scanned-book.py's scan on six cores four processes lay the pages out in 5.7 s
# where three take 6.9; but on its 300- and 1,000-page scans four, beside the encoding, made the
# import's largest moment (746 and 902 MiB of the whole tree), and three hold 686 and 803 there,
# against 687 and 754 while the pages were read.
SCANNED_WORKERS_MOST = 3
SCANNED_PAGES_APART = 8
# What a worker process lays out: set in the converting process before the workers are forked.
_scanned_work = {}


def scanned_workers(threads, pages):
    """How many processes lay out `pages` scanned pages with `threads` cores given to the
    conversion: one (this process) for a short book."""
    if pages < SCANNED_PAGES_APART:
        return 1
    return max(1, min(threads or 1, SCANNED_WORKERS_MOST, pages // (SCANNED_PAGES_APART // 2)))


def _end_with_converter(parent):
    """A worker process ends when the converting process does (killed, say): nobody would read its
    pages, and it would hold the application's pipe open."""
    killed_with_parent(parent)
    # Ended at once when the pool is ended: the handlers inherited from the converting process
    # would unwind Python in the middle of a page, where a library's threads can hold the
    # process up for ever. The numeric library's own threads are no use to one page at a time.
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    signal.signal(signal.SIGUSR1, signal.SIG_DFL)
    os.environ["OPENBLAS_NUM_THREADS"] = "1"
    os.environ["OMP_NUM_THREADS"] = "1"
    # A failure here would have the pool start worker after worker: it is
    # raised with the first page instead.
    try:
        import fitz

        fitz.TOOLS.mupdf_display_errors(False)
        _scanned_work["document"] = fitz.open(_scanned_work["path"])
    except Exception as error:  # PyMuPDF raises its own error kinds
        _scanned_work["document"] = ScriptError(f"cannot open the PDF again to lay out its pages: {error}")


def _scanned_page(index):
    document = _scanned_work["document"]
    if isinstance(document, ScriptError):
        raise document
    page = document[index]
    lines, _vertical = _scanned_work["recognised"][index]
    try:
        return scanned_page_blocks(page, lines, index + 1, page.rect.height, index == 0)
    finally:
        _forget_page_images()


def _forget_page_images():
    """Empties the library's store of decoded images: a page's image is drawn again only while
    that page is laid out, and the store would otherwise keep a quarter of a GiB of past pages in
    every process."""
    try:
        import fitz

        fitz.TOOLS.store_shrink(100)
    except (ImportError, AttributeError):
        pass


def scanned_blocks_in_order(path, pages, recognised, threads):
    """The blocks of the recognised pages (indices into `pages`, fitz pages of the PDF at `path`)
    in page order, laid out by scanned_workers processes. The result is the same however many
    lay them out: each page is laid out alone, from its own lines and image."""
    indices = sorted(recognised)
    workers = scanned_workers(threads, len(indices))
    if workers <= 1:
        for index in indices:
            page = pages[index]
            try:
                yield scanned_page_blocks(page, recognised[index][0], index + 1, page.rect.height, index == 0)
            finally:
                _forget_page_images()
        return
    _scanned_work.update(path=path, recognised=recognised)
    try:
        context = multiprocessing.get_context("fork")
        with context.Pool(workers, initializer=_end_with_converter, initargs=(os.getpid(),)) as pool:
            # Pages are handed out one at a time and come back in order; the workers run ahead
            # of the writer by the pages in flight alone.
            yield from pool.imap(_scanned_page, indices, chunksize=1)
            # Every page is back: the workers end of themselves, not by a signal.
            pool.close()
            pool.join()
    finally:
        _scanned_work.clear()


def convert_with_pymupdf(arguments):
    try:
        import fitz
    except ImportError as error:
        raise ScriptError(f"neither Docling nor PyMuPDF can be imported: {error}")
    # The library's own complaints about a damaged file would bury the one-line message.
    fitz.TOOLS.mupdf_display_errors(False)
    document = open_intact_pdf(fitz, arguments.input)
    name = arguments.title if arguments.title else os.path.splitext(arguments.file_name)[0]
    writer = DocumentWriter(name, {
        "mimetype": "application/pdf",
        "binary_hash": binary_hash(getattr(arguments, "hashed_file", arguments.input)),
        "filename": arguments.file_name,
    })

    pages = []
    poppler = PopplerText(arguments.input)
    # Pages whose content the library could not interpret, read from poppler's text alone.
    uninterpreted = set()
    for index in range(document.page_count):
        try:
            page = document[index]
            writer.add_page(index + 1, page.rect.width, page.rect.height)
        except Exception as error:  # PyMuPDF raises its own error kinds on a broken page tree
            raise ScriptError(f"the PDF's page tree is damaged: {error}")
        try:
            lines = page_lines(page, poppler)
            if lines and has_recognition_layer(page):
                # Read by its image, as the application reads it: a recognition program's
                # layer is no better than our own reading and often worse.
                lines = []
        except Exception:  # PyMuPDF's own error kinds, raised by whatever reads the page's content
            lines = poppler_page_lines(arguments.input, index + 1)
            uninterpreted.add(index)
        mark_ruby(lines)
        pages.append((page, lines))
    body_size = body_font_size([l for _, lines in pages for l in lines])

    # Pages without a text layer are recognised: a scan's images, and text drawn as paths.
    ocr_indices = [i for i, (page, lines) in enumerate(pages)
                   if i not in uninterpreted and not lines and (page.get_images() or is_outlined_text_page(page))]
    # The application recognised every page already: its lines are taken where it has them,
    # and only the pages it doesn't list are recognised here.
    handed = {}
    if ocr_indices and getattr(arguments, "recognised_lines", None):
        wait_for_file(arguments.recognised_lines)
        handed = read_recognised_lines(arguments.recognised_lines)
    line_indices = [i for i in ocr_indices if i + 1 in handed]
    recognised, reduced = recognise_pages(document, [i for i in ocr_indices if i + 1 not in handed], arguments)
    for index in line_indices:
        rect = pages[index][0].rect
        recognised[index] = (recognised_page_lines(handed[index + 1], rect.width, rect.height), None)

    # Tables, pictures and whole printed lines of every page first: running heads are found
    # by comparing pages.
    laid_out = {}
    for index, (page, lines) in enumerate(pages):
        if index in recognised:
            continue
        consumed = set()
        lines = join_caption_labels(lines)
        if index in uninterpreted:
            tables, pictures = [], []
        else:
            drawings = page_drawings(page)
            tables = find_tables(page, lines, consumed, drawings)
            pictures = find_pictures(page, lines, consumed, page.rect.width * page.rect.height, drawings)
        laid_out[index] = (tables, pictures, merge_baselines([l for l in lines if l.label == "text"],
                                                                  page.rect.height))
    mark_furniture([(pages[i][0].rect.height, laid_out[i][2]) for i in sorted(laid_out)], body_size)
    body = BodyStyle([l for _, lines in pages for l in lines])
    for index in sorted(laid_out):
        for line in laid_out[index][2]:
            classify(line, pages[index][0].rect.height, body)
        tables, pictures, lines = laid_out[index]
        laid_out[index] = (tables, pictures, join_heading_lines(lines))
    if 0 in laid_out:
        mark_title(laid_out[0][2], body,
                   [l.size for i in laid_out for l in laid_out[i][2] if l.label == "section_header"])

    mark_running_heads([(pages[i][0].rect.height, recognised[i][0]) for i in sorted(recognised)])
    scanned = scanned_blocks_in_order(arguments.input, [p for p, _ in pages], recognised, arguments.threads)
    for index, (page, lines) in enumerate(pages):
        page_no = index + 1
        height = page.rect.height
        if index in recognised:
            writer.add_page_blocks(next(scanned))
            continue
        tables, pictures, lines = laid_out[index]
        for picture in pictures:
            picture.page_no = page_no
            inner = [Block("text", page_no, l.box, label="text", lines=[l]) for l in picture.lines]
            for block in inner:
                finish_text_block(block)
            picture.children = inner
        for table in tables:
            table.page_no = page_no
        headers = furniture_blocks(lines, page_no, "page_header")
        footers = furniture_blocks(lines, page_no, "page_footer")
        body = text_blocks(lines, page_no)
        floating = tables + pictures
        attach_captions(body, floating)
        ordered = reading_order(body + floating)
        if vertical_page(body):
            # A page set vertically reads right to left, whatever horizontal lines (a page number,
            # a caption) it carries as well.
            ordered = sorted(body + floating, key=lambda b: (-b.box[2], b.box[1]))
        writer.add_page_blocks(headers + ordered + footers)
    return writer.document, {
        "converter": "tomelet-pymupdf",
        "converter_version": f"PyMuPDF {fitz.VersionBind}",
        "ocr_engine": "tesseract",
        "ocr_pages": [i + 1 for i in ocr_indices],
        # Of those, the pages laid out from the lines the application recognised.
        "recognised_line_pages": [i + 1 for i in line_indices],
        # Pages recognised below the usual resolution to stay within the pixel cap.
        "ocr_reduced_resolution_pages": reduced,
        "page_count": document.page_count,
    }


def convert_with_docling(arguments, docling_modules):
    """Conversion by Docling itself, with its text recognition on Tesseract."""
    from docling.datamodel.base_models import InputFormat
    from docling.datamodel.pipeline_options import PdfPipelineOptions, TesseractCliOcrOptions
    from docling.document_converter import DocumentConverter, PdfFormatOption

    options = PdfPipelineOptions()
    options.do_ocr = True
    options.do_table_structure = True
    options.ocr_options = TesseractCliOcrOptions(lang=["jpn", "jpn_vert", "eng"])
    try:
        options.accelerator_options.num_threads = arguments.threads
        options.ocr_batch_size = arguments.ocr_batch_size
        options.layout_batch_size = arguments.layout_batch_size
        options.table_batch_size = arguments.table_batch_size
        options.queue_max_size = arguments.queue_size
    except AttributeError:
        pass
    converter = DocumentConverter(format_options={InputFormat.PDF: PdfFormatOption(pipeline_options=options)})
    result = converter.convert(arguments.input)
    document = result.document
    if arguments.title:
        document.name = arguments.title
    exported = document.export_to_dict()
    return exported, {
        "converter": "docling",
        "converter_version": getattr(docling_modules, "__version__", "unknown"),
        "ocr_engine": "tesseract",
        "page_count": len(exported.get("pages", {})),
    }


def command_convert(arguments):
    if not os.path.isfile(arguments.input):
        raise ScriptError(f"input PDF not found: {arguments.input}")
    # A title or file name that is not valid UTF-8 keeps its readable part; the document must be
    # UTF-8. The file itself is opened by a name the libraries can take.
    arguments.title = readable(arguments.title)
    arguments.file_name = readable(os.path.basename(arguments.input))
    try:
        import docling  # noqa: F401
        docling_modules = docling
    except ImportError:
        docling_modules = None
    arguments.hashed_file = arguments.input
    # What the conversion writes for itself goes inside the output's folder, the work folder the
    # application removes after it (or its next start, after a kill), never beside it.
    output_folders(arguments.output, arguments.metadata)
    work = os.path.dirname(os.path.abspath(arguments.output))
    with utf8_named(arguments.input, work) as named, readable_structure(named, work) as (source, cut):
        arguments.input = source
        if docling_modules is not None:
            document, details = convert_with_docling(arguments, docling_modules)
        else:
            document, details = convert_with_pymupdf(arguments)
    if cut:
        # Said to the application: the pages are read, the structure named is not.
        details["structure_too_deep"] = cut
        print(f"warning: the PDF's {cut} is nested too deep to read; its pages were read alone",
              file=sys.stderr)
    metadata = {
        "schema_name": document.get("schema_name", DOCLING_SCHEMA_NAME),
        "schema_version": document.get("version", DOCLING_SCHEMA_VERSION),
        "title": arguments.title,
        "source_filename": arguments.file_name,
        "threads": arguments.threads,
        "ocr_batch_size": arguments.ocr_batch_size,
        "layout_batch_size": arguments.layout_batch_size,
        "table_batch_size": arguments.table_batch_size,
        "queue_size": arguments.queue_size,
        "generated_at": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    }
    metadata.update(details)
    write_json(arguments.output, document, indent=2)
    write_json(arguments.metadata, metadata)
    return 0




def command_self_test(arguments):
    """Imports what conversion and encoding need, so a broken runtime is found before a book is
    handed to it."""
    del arguments
    found = []
    try:
        import docling  # noqa: F401
        found.append(f"Docling {getattr(docling, '__version__', 'unknown')}")
    except ImportError:
        pass
    try:
        import fitz
        import numpy
        import PIL
        import PIL.features
    except ImportError as error:
        raise ScriptError(f"the converter cannot import what it needs: {error}")
    if not PIL.features.check("webp"):
        raise ScriptError("this Pillow has no WebP support")
    found += [f"PyMuPDF {fitz.VersionBind}", f"NumPy {numpy.__version__}", f"Pillow {PIL.__version__}"]
    print("ok: " + ", ".join(found))
    return 0
