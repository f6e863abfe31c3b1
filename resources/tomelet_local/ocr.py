"""Text recognition of pages without a text layer, with the Tesseract program.

PyMuPDF may only be used from one thread, so pages are rendered one after the other by the
caller's thread (`render_page`) and only the Tesseract processes run in parallel
(`recognise_page`, safe to call from worker threads). Page images go to a folder the caller owns.
"""

import math
import os
import shutil
import subprocess
import sys
import threading
import unicodedata

from .common import dying_with_this_process, join_pieces
from .layout import Line

# Recognition resolution, and the most pixels a page image may have: the same cap the
# application's own renderer applies, so a crafted page of 200 inches can't ask for gigabytes.
OCR_DPI = 300
MAXIMUM_PAGE_PIXELS = 25_000_000
# A recognition run that takes longer is ended and gives no lines.
RUN_TIME_LIMIT = 120


class PageImage:
    """One rendered page waiting for recognition."""

    def __init__(self, index, path, width, height, dpi, vertical, page_width, page_height):
        self.index = index
        self.path = path
        self.width = width
        self.height = height
        self.dpi = dpi
        self.vertical = vertical
        self.page_width = page_width
        self.page_height = page_height

    @property
    def reduced(self):
        return self.dpi < OCR_DPI


def tesseract_program():
    configured = os.environ.get("TOMELET_TESSERACT_PATH")
    if configured:
        return configured
    return shutil.which("tesseract") or "/usr/bin/tesseract"


def render_scale(width, height):
    """Pixels per point for a page of `width` × `height` points: OCR_DPI, lowered so that the
    image stays within MAXIMUM_PAGE_PIXELS."""
    scale = OCR_DPI / 72.0
    area = max(width, 1.0) * max(height, 1.0)
    if area * scale * scale > MAXIMUM_PAGE_PIXELS:
        # A little under the exact root: the renderer rounds the pixel size up.
        scale = math.sqrt(MAXIMUM_PAGE_PIXELS / area) * 0.995
    return scale


def is_vertical_page(gray):
    """True when the ink of the page image runs in columns: the gaps between columns leave
    empty pixel columns, while rows stay inked throughout."""
    import numpy

    height, width = gray.shape
    region = gray[int(height * 0.12):int(height * 0.88), int(width * 0.08):int(width * 0.92)]
    if region.size == 0:
        return False
    ink = region < min(128, float(region.mean()) - 2 * float(region.std()) + 40)

    def gap_fraction(profile, length):
        inked = numpy.nonzero(profile > 0.004 * length)[0]
        if inked.size < 2:
            return 0.0
        span = profile[inked[0]:inked[-1] + 1]
        return float((span <= 0.004 * length).sum()) / span.size

    columns = gap_fraction(ink.sum(axis=0), ink.shape[0])
    rows = gap_fraction(ink.sum(axis=1), ink.shape[1])
    return columns > rows


def render_page(page, index, folder):
    """Renders one page in gray into `folder` for recognition. Call from one thread only."""
    import fitz
    import numpy

    scale = render_scale(page.rect.width, page.rect.height)
    pixmap = page.get_pixmap(matrix=fitz.Matrix(scale, scale), colorspace=fitz.csGRAY, alpha=False)
    # Uncompressed: the page is written once and read once, by Tesseract, while the next page
    # waits for this thread; compressing it as PNG took longer than rendering it.
    path = os.path.join(folder, f"page-{index + 1:06d}.pgm")
    pixmap.save(path)
    gray = numpy.frombuffer(pixmap.samples, dtype=numpy.uint8).reshape(pixmap.height, pixmap.stride)
    vertical = is_vertical_page(gray[:, :pixmap.width])
    image = PageImage(index, path, pixmap.width, pixmap.height, round(scale * 72, 1), vertical,
                      page.rect.width, page.rect.height)
    del gray, pixmap
    return image


# The recognition runs in progress, so that a conversion being stopped can end them at once
# instead of waiting for each.
_running = set()
_running_lock = threading.Lock()
_stopping = threading.Event()


def stop_recognition():
    """Ends every recognition run in progress; runs asked for afterwards give no lines."""
    _stopping.set()
    with _running_lock:
        processes = list(_running)
    for process in processes:
        try:
            process.kill()
        except OSError:
            pass


def run_tesseract(image, languages, mode):
    """One run of the program on the page image: its TSV output, or None when it fails."""
    command = [tesseract_program(), image.path, "stdout", "-l", languages, "--psm", mode,
               "--dpi", str(int(round(image.dpi))), "tsv"]
    return run_program(command, None, f"page {image.index + 1}")


def read_line_image(pixels, dpi, what):
    """Reads one line of type again from an image (PNM bytes): (text, confidence from 0 to 1), or
    None when the run fails or reads nothing."""
    tsv = run_program([tesseract_program(), "stdin", "stdout", "-l", "jpn", "--psm", "7", "--dpi", str(int(dpi)),
                       "tsv"], pixels, what)
    words = [w for w in tsv_words(tsv)] if tsv else []
    if not words:
        return None
    return join_pieces([w["text"] for w in words]), sum(w["confidence"] for w in words) / len(words) / 100


def run_program(command, given, what):
    """Runs a recognition command (its input `given` bytes, or none): its output, or None when it
    fails, runs out of time or the conversion is being stopped."""
    if _stopping.is_set():
        return None
    environment = dict(os.environ)
    # OpenMP threads of parallel runs fight over the cores; one each is fastest.
    environment["OMP_THREAD_LIMIT"] = "1"
    try:
        process = subprocess.Popen(dying_with_this_process(command),
                                   stdin=subprocess.DEVNULL if given is None else subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)
    except OSError as error:
        print(f"warning: {what}: text recognition unavailable: {error}", file=sys.stderr)
        return None
    with _running_lock:
        _running.add(process)
    try:
        if _stopping.is_set():
            process.kill()
        stdout, stderr = process.communicate(input=given, timeout=RUN_TIME_LIMIT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        print(f"warning: {what}: text recognition ran out of time", file=sys.stderr)
        return None
    finally:
        with _running_lock:
            _running.discard(process)
    if _stopping.is_set():
        return None
    if process.returncode != 0:
        message = " ".join(stderr.decode("utf-8", "replace").split())
        print(f"warning: {what}: text recognition failed: {message}", file=sys.stderr)
        return None
    return stdout.decode("utf-8", "replace")


def tsv_words(tsv):
    """The recognised words of a TSV output: dicts with their line key, order, box and text."""
    words = []
    for row in tsv.splitlines()[1:]:
        fields = row.split("\t")
        if len(fields) < 12 or fields[0] != "5":
            continue
        try:
            block, paragraph, line, number = (int(v) for v in fields[2:6])
            left, top, width, height = (float(v) for v in fields[6:10])
            confidence = float(fields[10])
        except ValueError:
            continue
        text = "\t".join(fields[11:])
        if not text.strip():
            continue
        words.append({"key": (block, paragraph, line), "number": number, "left": left, "top": top,
                      "width": width, "height": height, "confidence": confidence, "text": text})
    return words


# A word read at less than this confidence is noise the engine made words of (specks, a
# shadow's edge), unless it stands between words read at SURE_NEIGHBOUR_CONFIDENCE or more in
# its line: Tesseract gives a word inside a line of type confidence 0 now and then (a full stop
# and the word after it in realworld/manual-h's spread scan), and its own text output keeps it.
NOISE_WORD_CONFIDENCE = 5
SURE_NEIGHBOUR_CONFIDENCE = 80


def kept_words(words):
    """The words of one TSV line that are text: those read at NOISE_WORD_CONFIDENCE or more,
    and the ones read less surely between two sure words of the line."""
    kept = []
    for index, word in enumerate(words):
        if word["confidence"] >= NOISE_WORD_CONFIDENCE:
            kept.append(word)
            continue
        before = next((w for w in reversed(words[:index]) if w["confidence"] >= NOISE_WORD_CONFIDENCE), None)
        after = next((w for w in words[index + 1:] if w["confidence"] >= NOISE_WORD_CONFIDENCE), None)
        if (before is not None and after is not None and before["confidence"] >= SURE_NEIGHBOUR_CONFIDENCE
                and after["confidence"] >= SURE_NEIGHBOUR_CONFIDENCE):
            kept.append(word)
    return kept


def tsv_lines(tsv):
    """Horizontal reading: Tesseract's own lines in its order, with pixel boxes."""
    lines = {}
    order = []
    for word in tsv_words(tsv):
        entry = lines.get(word["key"])
        if entry is None:
            entry = lines[word["key"]] = {"all": [], "box": None}
            order.append(word["key"])
        box = [word["left"], word["top"], word["left"] + word["width"], word["top"] + word["height"]]
        entry["box"] = box if entry["box"] is None else [min(entry["box"][0], box[0]), min(entry["box"][1], box[1]),
                                                          max(entry["box"][2], box[2]), max(entry["box"][3], box[3])]
        entry["all"].append(word)
    for entry in lines.values():
        words = kept_words(entry["all"])
        entry["words"] = [w["text"].strip() for w in words]
        entry["confidences"] = [w["confidence"] for w in words]
    result = []
    for key in order:
        text = join_pieces(lines[key]["words"])
        if text:
            confidences = lines[key]["confidences"]
            result.append({"text": text, "box": lines[key]["box"], "paragraph": key[:2],
                           "confidence": sum(confidences) / len(confidences) / 100})
    return result


# -- Vertical pages: the same two runs and merge as the application's vertical recogniser ------


def japanese_share(text):
    characters = [c for c in text if not c.isspace()]
    if not characters:
        return 0.0
    japanese = sum(1 for c in characters
                   if "\u3040" <= c <= "\u30ff" or "\u3400" <= c <= "\u9fff" or "\uf900" <= c <= "\ufaff"
                   or "\uff66" <= c <= "\uff9d")
    return japanese / len(characters)


def column_of_words(words):
    """One vertical column from the words of one TSV line, or None when it doesn't look like
    a column of Japanese text read with confidence."""
    words = sorted(words, key=lambda w: (w["number"], w["top"]))
    left = min(w["left"] for w in words)
    top = min(w["top"] for w in words)
    right = max(w["left"] + w["width"] for w in words)
    bottom = max(w["top"] + w["height"] for w in words)
    text = "".join(w["text"] for w in words)
    if not (bottom - top >= 60 and bottom - top >= 2.2 * (right - left)):
        return None
    if len(unicodedata.normalize("NFC", text)) < 2 or japanese_share(text) < 0.45:
        return None
    confidence = sum(w["confidence"] for w in words) / len(words)
    if not confidence >= 48:
        return None
    return {"text": text, "box": [left, top, right, bottom], "confidence": confidence / 100}


def stable_sort_with(items, less):
    """Insertion sort on short runs, then bottom-up merges: always a permutation, and the
    expected order wherever the tolerant comparison is consistent."""
    run = 20
    items = list(items)
    n = len(items)
    for start in range(0, n, run):
        for i in range(start + 1, min(start + run, n)):
            j = i
            while j > start and less(items[j], items[j - 1]):
                items[j], items[j - 1] = items[j - 1], items[j]
                j -= 1
    width = run
    while width < n:
        for left in range(0, n - width, 2 * width):
            middle, right = left + width, min(left + 2 * width, n)
            a, b, merged = left, middle, []
            while a < middle and b < right:
                if less(items[b], items[a]):
                    merged.append(items[b])
                    b += 1
                else:
                    merged.append(items[a])
                    a += 1
            merged.extend(items[a:middle])
            merged.extend(items[b:right])
            items[left:right] = merged
        width *= 2
    return items


def vertical_reading_order(columns, width):
    """Right to left when the centres lie more than 1.5 % of the width apart, else top first."""
    def less(p, q):
        centre_p = (p["box"][0] + p["box"][2]) / 2
        centre_q = (q["box"][0] + q["box"][2]) / 2
        if abs(centre_p - centre_q) > 0.015 * width:
            return p["box"][0] > q["box"][0]
        return p["box"][1] < q["box"][1]
    return stable_sort_with(columns, less)


def columns_from_tsv(tsv, width, height, heads=()):
    """The columns of a run, without the words whose middle lies in one of the `heads` boxes."""
    if tsv is None or width < 1 or height < 1:
        return []
    groups = {}
    for word in tsv_words(tsv):
        middle = (word["left"] + word["width"] / 2, word["top"] + word["height"] / 2)
        if any(h[0] <= middle[0] <= h[2] and h[1] <= middle[1] <= h[3] for h in heads):
            continue
        groups.setdefault(word["key"], []).append(word)
    columns = [c for c in (column_of_words(words) for words in groups.values()) if c is not None]
    if sum(len(c["text"]) for c in columns) < 12:
        return []
    return vertical_reading_order(columns, width)


def column_score(column):
    return max(column["confidence"], 0.1) * len(column["text"])


def same_column_piece(a, b, width):
    centre_a = (a["box"][0] + a["box"][2]) / 2
    centre_b = (b["box"][0] + b["box"][2]) / 2
    # The two runs may cut a column differently (one with its ruby beside it, one with a
    # stray mark below): a narrow column lying across the other counts as the same column.
    across = min(a["box"][2], b["box"][2]) - max(a["box"][0], b["box"][0])
    narrower = min(max(a["box"][2] - a["box"][0], 1e-6), max(b["box"][2] - b["box"][0], 1e-6))
    if abs(centre_a - centre_b) > 0.022 * width and across / narrower < 0.8:
        return False
    overlap = max(0.0, min(a["box"][3], b["box"][3]) - max(a["box"][1], b["box"][1]))
    shorter = min(max(a["box"][3] - a["box"][1], 1e-6), max(b["box"][3] - b["box"][1], 1e-6))
    return overlap / shorter >= 0.5


def merge_columns(automatic, block, width):
    """Columns of the automatic run replace overlapping columns of the one-block run when they
    score higher, or are added; the result in reading order."""
    merged = list(block)
    for column in automatic:
        index = next((i for i, existing in enumerate(merged) if same_column_piece(existing, column, width)), None)
        if index is None:
            merged.append(column)
        elif column_score(column) > column_score(merged[index]):
            merged[index] = column
    return vertical_reading_order(merged, width)


def covered(box, columns):
    """True when a column holds at least 45 % of the smaller of the two boxes."""
    for column in columns:
        other = column["box"]
        left, right = max(box[0], other[0]), min(box[2], other[2])
        top, bottom = max(box[1], other[1]), min(box[3], other[3])
        if right <= left or bottom <= top:
            continue
        smaller = min((box[2] - box[0]) * (box[3] - box[1]), (other[2] - other[0]) * (other[3] - other[1]))
        if smaller > 0 and (right - left) * (bottom - top) >= 0.45 * smaller:
            return True
    return False


# A line of the automatic run this close to the top of the page, as a share of its height, and
# wider than it is high, is the running head (novel-tate's scans: centred at 0.10).
RUNNING_HEAD_BAND = 0.105


def running_head_boxes(entries, height):
    """The boxes of the running head the automatic run read across the top of a vertical page.
    The one-block run reads the columns on up into it, a character or two of the head at the
    top of each column it crosses; those characters are left out of the columns."""
    return [entry["box"] for entry in entries
            if (entry["box"][1] + entry["box"][3]) / 2 <= RUNNING_HEAD_BAND * height
            and entry["box"][2] - entry["box"][0] >= entry["box"][3] - entry["box"][1]]


# -- Recognition of one page -------------------------------------------------------------------


def recognise_page(image):
    """Recognises one rendered page: (lines in points, whether the page reads vertically).
    Runs only child processes, so any thread may call it."""
    scale_x = image.page_width / image.width
    scale_y = image.page_height / image.height

    def to_points(box):
        return [box[0] * scale_x, box[1] * scale_y, box[2] * scale_x, box[3] * scale_y]

    if not image.vertical:
        tsv = run_tesseract(image, "jpn", "3")
        return horizontal_lines(tsv_lines(tsv) if tsv else [], to_points), False

    # Vertical pages: an automatic run and a one-block run of the vertical model, merged into
    # columns; running heads and page numbers come from the automatic run's other lines that
    # are not upright (upright fragments are ruby or pieces of columns).
    automatic_tsv = run_tesseract(image, "jpn_vert+jpn", "3")
    automatic = columns_from_tsv(automatic_tsv, image.width, image.height)
    columns = []
    if automatic:
        heads = running_head_boxes(tsv_lines(automatic_tsv) if automatic_tsv else [], image.height)
        block = columns_from_tsv(run_tesseract(image, "jpn_vert", "5"), image.width, image.height, heads)
        columns = merge_columns(automatic, block, image.width)
    result = []
    for column in columns:
        box = to_points(column["box"])
        line = Line(column["text"], box, box[2] - box[0], False, True, "tesseract")
        line.paragraph = None
        result.append(line)
    def furniture_band(box):
        centre = (box[1] + box[3]) / 2 / image.height
        return centre <= 0.105 or centre >= 0.895

    # A one-block column can run on into the page number below it; lines in the head and
    # foot bands are kept whatever covers them.
    others = [entry for entry in (tsv_lines(automatic_tsv) if automatic_tsv else [])
              if (entry["box"][2] - entry["box"][0]) >= 0.8 * (entry["box"][3] - entry["box"][1])
              and (furniture_band(entry["box"]) or not covered(entry["box"], columns))]
    result.extend(horizontal_lines(others, to_points))
    return result, True


def horizontal_lines(entries, to_points):
    result = []
    for entry in entries:
        box = to_points(entry["box"])
        line = Line(entry["text"], box, box[3] - box[1], False, False, "tesseract")
        line.paragraph = entry["paragraph"]
        line.confidence = entry.get("confidence")
        result.append(line)
    return result
