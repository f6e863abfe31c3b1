"""Runs the document script as the application does: /usr/bin/python3 local.py <command> ..."""

import io
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unicodedata
import unittest

SCRIPT = os.environ["TOMELET_LOCAL_PY"]
DATA = os.environ["TOMELET_TEST_DATA_DIR"]
# The scan corpus the build makes from the born-digital pages (make-corpus.py).
SCAN_CORPUS = os.environ.get("TOMELET_SCAN_CORPUS_DIR", os.path.join(DATA, "scans"))
FIXTURES = os.path.join(DATA, "fixtures")


def run_script(*arguments, interpreter_options=(), environment=None):
    return subprocess.run([sys.executable, *interpreter_options, SCRIPT, *arguments], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, check=False, env=environment)


def convert(folder, pdf, *options, environment=None):
    """Runs `convert` into `folder`: (result, document, conversion object)."""
    base, metadata = os.path.join(folder, "base.json"), os.path.join(folder, "conversion.json")
    result = run_script("convert", "--input", pdf, "--output", base, "--metadata", metadata, *options,
                        environment=environment)
    if result.returncode != 0:
        return result, None, None
    with open(base, encoding="utf-8") as handle:
        document = json.load(handle)
    with open(metadata, encoding="utf-8") as handle:
        return result, document, json.load(handle)


def image_pdf(path, pages, width, height, draw):
    """A PDF of `pages` pages of `width` × `height` points, each one image drawn by draw(ImageDraw, i)
    on a 1000-pixel-wide canvas of the page's proportions."""
    import fitz
    from PIL import Image, ImageDraw

    document = fitz.open()
    for index in range(pages):
        image = Image.new("L", (1000, round(1000 * height / width)), 255)
        draw(ImageDraw.Draw(image), index)
        buffer = io.BytesIO()
        image.save(buffer, "PNG")
        page = document.new_page(width=width, height=height)
        page.insert_image(page.rect, stream=buffer.getvalue())
    document.save(path)


def resolve(document, pointer):
    parts = pointer.split("/")
    if len(parts) == 2:
        return document[parts[1]]
    return document[parts[1]][int(parts[2])]


def walk(document, pointer="#/body"):
    """Pre-order walk from the body, yielding (pointer, node, parent pointer)."""
    node = resolve(document, pointer)
    for child in node["children"]:
        yield child["$ref"], resolve(document, child["$ref"]), pointer
        yield from walk(document, child["$ref"])


def assert_valid_docling(test, document):
    """The rules a DoclingDocument loader enforces: positions, refs, tree, boxes."""
    test.assertEqual(document["schema_name"], "DoclingDocument")
    test.assertIsInstance(document["name"], str)
    for kind in ("groups", "texts", "pictures", "tables"):
        for index, item in enumerate(document[kind]):
            test.assertEqual(item["self_ref"], f"#/{kind}/{index}")
            test.assertNotIn(None, item.values())
            for prov in item.get("prov", []):
                box = prov["bbox"]
                test.assertEqual(box["coord_origin"], "BOTTOMLEFT")
                test.assertGreater(box["t"], box["b"])
                test.assertLessEqual(box["l"], box["r"])
                test.assertIn(str(prov["page_no"]), document["pages"])
                test.assertEqual(len(prov["charspan"]), 2)
    seen = set()
    for pointer, node, parent in walk(document):
        test.assertEqual(node["parent"]["$ref"], parent)
        test.assertNotIn(pointer, seen)
        seen.add(pointer)
    reachable = {f"#/{kind}/{i}" for kind in ("groups", "texts", "pictures", "tables")
                 for i in range(len(document[kind]))}
    test.assertEqual(seen, reachable)


def edit_distance(a, b):
    previous = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        current = [i]
        for j, y in enumerate(b, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (x != y)))
        previous = current
    return previous[-1]


def texts_by_label(document, label):
    return [t for t in document["texts"] if t["label"] == label]


class PageTreeDepthTests(unittest.TestCase):
    """The library's page lookups stop at a depth of their own and call a deeper tree a cycle,
    depending on the process's layout: the same 3,000-level tree was read in one run and failed in
    the next as "cycle in page tree", and the conversion then ended with status 1 and no message
    (run plainly every time here; with -X dev it passed)."""

    def test_a_deep_tree_is_read_from_its_pages_however_the_interpreter_is_laid_out_and_a_cycle_is_damage(self):
        with tempfile.TemporaryDirectory() as folder:
            made = subprocess.run([sys.executable, os.path.join(FIXTURES, "make-deep-structures.py"), folder],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
            self.assertEqual(made.returncode, 0, made.stdout)
            deep = os.path.join(folder, "deep-page-tree.pdf")
            for options in ((), ("-X", "dev"), ("-X", "faulthandler")):
                with self.subTest(options=options):
                    base, metadata = os.path.join(folder, "base.json"), os.path.join(folder, "conversion.json")
                    result = run_script("convert", "--input", deep, "--output", base, "--metadata", metadata,
                                        interpreter_options=options)
                    self.assertEqual(result.returncode, 0, result.stdout)
                    with open(metadata, encoding="utf-8") as handle:
                        self.assertEqual(json.load(handle).get("structure_too_deep"), "page tree")
            heights = subprocess.run(
                [sys.executable, "-c", "import sys, fitz; sys.path.insert(0, sys.argv[1]);"
                 "from tomelet_local.convert import page_tree_height;"
                 "print([page_tree_height(fitz.open(p)) for p in sys.argv[2:]])",
                 os.path.dirname(SCRIPT), deep, os.path.join(FIXTURES, "page-tree-cycle.pdf"),
                 os.path.join(FIXTURES, "born-digital-en.pdf")],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
            self.assertEqual(heights.returncode, 0, heights.stdout)
            deep_height, cycle_height, book_height = json.loads(heights.stdout.replace("None", "null"))
            # Counted to one past the most a book's tree holds; a cycle (its loop a few levels
            # down) and a book's tree are short of it, so they aren't read from their pages alone.
            self.assertEqual(deep_height, 65)
            self.assertTrue(cycle_height is None or cycle_height <= 64, cycle_height)
            self.assertEqual(book_height, 1)


class CommandLineTests(unittest.TestCase):
    def test_help_exits_successfully(self):
        result = run_script("--help")
        self.assertEqual(result.returncode, 0, result.stdout)
        for command in ("convert", "enrich", "encode-pages", "self-test"):
            self.assertIn(command, result.stdout)

    def test_failures_exit_non_zero_with_a_message(self):
        with tempfile.TemporaryDirectory() as folder:
            deep = os.path.join(folder, "deep.json")
            with open(deep, "w", encoding="utf-8") as handle:
                handle.write("[" * 100000 + "]" * 100000)
            cases = [
                ("convert", "--input", os.path.join(folder, "missing.pdf"), "--output",
                 os.path.join(folder, "b.json"), "--metadata", os.path.join(folder, "c.json")),
                ("convert", "--input", os.path.join(FIXTURES, "README.md"), "--output",
                 os.path.join(folder, "b.json"), "--metadata", os.path.join(folder, "c.json")),
                ("enrich", "--base", os.path.join(folder, "none.json"), "--enrichment", "x", "--output", "y",
                 "--metadata", "z", "--analytics-root", "r", "--analytics-pages", "p"),
                ("enrich", "--base", deep, "--enrichment", deep, "--output", os.path.join(folder, "b.json"),
                 "--metadata", "z", "--analytics-root", "r", "--analytics-pages", "p"),
                ("unknown-command",),
            ]
            for arguments in cases:
                result = run_script(*arguments)
                self.assertNotEqual(result.returncode, 0, arguments)
                self.assertTrue(result.stdout.strip(), arguments)
                self.assertNotIn("Traceback", result.stdout, arguments)
            self.assertFalse(os.path.exists(os.path.join(folder, "b.json")))

    def test_a_damaged_pdf_fails_at_once_with_one_line(self):
        cases = [
            # The first 1,500 bytes of a book: the PDF library "repairs" it into empty pages.
            ("corrupt.pdf", "damaged or truncated"),
            # An intermediate page node lists its own parent among its kids.
            ("page-tree-cycle.pdf", "the PDF's page tree is damaged: cycle in page tree"),
            # A million pages claimed by five objects: refused before any page is read.
            ("page-count-bomb.pdf",
             "the PDF's page tree is damaged: page count 1000000 larger than number of objects 6"),
            # An image declaring 200000 × 200000 pixels: the library refuses to draw the page.
            ("image-bomb-200k.pdf", "the PDF library could not read a page: image is too wide"),
        ]
        for name, message in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                result, document, _ = convert(folder, os.path.join(FIXTURES, name))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIsNone(document)
                self.assertEqual(len(result.stdout.splitlines()), 1, result.stdout)
                self.assertNotIn("Traceback", result.stdout)
                self.assertIn(message, result.stdout)
                self.assertEqual(os.listdir(folder), [])

    def test_a_title_that_is_not_utf8_keeps_its_readable_part(self):
        with tempfile.TemporaryDirectory() as folder:
            base = os.path.join(folder, "base.json")
            pdf = os.path.join(FIXTURES, "page-sizes.pdf")
            result = subprocess.run([sys.executable, SCRIPT, "convert", "--input", pdf, "--output", base,
                                     "--metadata", os.path.join(folder, "c.json"), b"--title=\xe5\xb7\x9d\xff book"],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
            self.assertEqual(result.returncode, 0, result.stdout)
            with open(base, encoding="utf-8") as handle:
                self.assertEqual(json.load(handle)["name"], "川\ufffd book")

    def test_a_pdf_with_a_wrong_cross_reference_offset_still_converts(self):
        # The library rebuilds the table and every page is there: nothing is missing.
        import re

        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(FIXTURES, "text-book-ja.pdf"), "rb") as handle:
                data = re.sub(rb"startxref\s+\d+", b"startxref\n123", handle.read())
            pdf = os.path.join(folder, "offset.pdf")
            with open(pdf, "wb") as handle:
                handle.write(data)
            result, document, _ = convert(os.path.join(folder, "out"), pdf)
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assertEqual(len(document["pages"]), 8)

    def test_self_test_imports_the_converters_libraries(self):
        result = run_script("self-test")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("PyMuPDF", result.stdout)
        # Without the folders the libraries are installed in, the interpreter still runs the
        # script ("--help"), but the self-test fails.
        self.assertEqual(run_script("--help", interpreter_options=["-S"]).returncode, 0)
        result = run_script("self-test", interpreter_options=["-S"])
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("cannot import", result.stdout)


class ConvertTextBookTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        base = os.path.join(cls.folder.name, "base.json")
        metadata = os.path.join(cls.folder.name, "conversion.json")
        # A title that looks like an option still names the document.
        result = run_script("convert", "--input", os.path.join(FIXTURES, "text-book-ja.pdf"),
                            "--output", base, "--metadata", metadata, "--title=--川のある風景 -x",
                            "--threads", "2", "--ocr-batch-size", "4", "--layout-batch-size", "4",
                            "--table-batch-size", "4", "--queue-size", "100")
        assert result.returncode == 0, result.stdout
        with open(base, encoding="utf-8") as handle:
            cls.document = json.load(handle)
        with open(metadata, encoding="utf-8") as handle:
            cls.metadata = json.load(handle)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_document_is_a_consistent_docling_document(self):
        assert_valid_docling(self, self.document)
        self.assertEqual(self.document["name"], "--川のある風景 -x")
        self.assertEqual(self.document["origin"]["filename"], "text-book-ja.pdf")
        self.assertEqual(self.metadata["schema_name"], "DoclingDocument")
        self.assertEqual(self.metadata["schema_version"], self.document["version"])
        self.assertEqual(sorted(self.document["pages"], key=int), [str(n) for n in range(1, 9)])
        self.assertEqual(self.document["pages"]["3"]["size"], {"width": 420.0, "height": 595.0})

    def test_chapter_headings_are_section_headers(self):
        headings = [t["text"] for t in texts_by_label(self.document, "section_header")]
        for chapter in ("第1章 川の成り立ち", "第2章 水と田んぼ", "第3章 川と町の暮らし"):
            self.assertIn(chapter, headings)
            item = next(t for t in self.document["texts"] if t["text"] == chapter
                        and t["label"] == "section_header")
            self.assertEqual(item["level"], 1)
            self.assertEqual(item["content_layer"], "body")

    def test_captions_belong_to_a_picture_and_a_table(self):
        pictures, tables = self.document["pictures"], self.document["tables"]
        self.assertEqual(len(tables), 1)
        self.assertGreaterEqual(len(pictures), 1)
        picture_captions = [resolve(self.document, c["$ref"])["text"] for p in pictures for c in p["captions"]]
        self.assertIn("図1 主な川の長さ（km）", picture_captions)
        table = tables[0]
        caption = resolve(self.document, table["captions"][0]["$ref"])
        self.assertEqual(caption["label"], "caption")
        self.assertEqual(caption["text"], "表1 地域別の水田面積と収穫量（架空のデータ）")
        self.assertIn({"$ref": caption["self_ref"]}, table["children"])
        self.assertEqual(caption["prov"][0]["page_no"], 6)
        data = table["data"]
        self.assertEqual((data["num_rows"], data["num_cols"]), (5, 3))
        cells = {(c["start_row_offset_idx"], c["start_col_offset_idx"]): c["text"] for c in data["table_cells"]}
        self.assertEqual(cells[(0, 1)], "水田面積（ha）")
        self.assertEqual(cells[(4, 2)], "3,050")

    def test_page_numbers_and_running_heads_are_furniture(self):
        footers = texts_by_label(self.document, "page_footer")
        self.assertEqual([f["text"] for f in footers], ["ii", "1", "2", "3", "4", "5", "6"])
        self.assertTrue(all(f["content_layer"] == "furniture" for f in footers))
        headers = texts_by_label(self.document, "page_header")
        self.assertEqual({h["text"] for h in headers}, {"川のある風景"})
        self.assertEqual(len(headers), 6)
        self.assertTrue(all(h["content_layer"] == "furniture" for h in headers))
        footer = footers[1]["prov"][0]["bbox"]
        self.assertLess(footer["t"], 60)  # bottom of the page, measured from the bottom

    def test_paragraphs_are_joined_in_reading_order(self):
        body = [node["text"] for pointer, node, _ in walk(self.document)
                if pointer.startswith("#/texts/") and node["label"] == "text"
                and node["prov"][0]["page_no"] == 3]
        self.assertEqual(len(body), 4)
        self.assertTrue(body[0].startswith("雨が山に降ると、水は小さな流れとなって谷を下ります。いくつもの流れ"))
        self.assertIn("The longest river in Japan is the Shinano River", body[3])


class ConvertLayoutTests(unittest.TestCase):
    """Common layouts against the documents Docling made of the same PDFs."""

    @staticmethod
    def convert_sample(folder, name):
        result, document, _ = convert(folder, os.path.join(DATA, "docling", name + ".pdf"))
        assert result.returncode == 0, result.stdout
        with open(os.path.join(DATA, "docling", name + ".json"), encoding="utf-8") as handle:
            return document, json.load(handle)

    def test_ragged_paragraphs_bullets_and_numbered_entries(self):
        with tempfile.TemporaryDirectory() as folder:
            ours, docling = self.convert_sample(folder, "multi_page")
        assert_valid_docling(self, ours)
        for label in ("list_item", "text", "section_header"):
            wanted = len(texts_by_label(docling, label))
            self.assertLessEqual(abs(len(texts_by_label(ours, label)) - wanted), 0.25 * wanted, label)
        self.assertGreaterEqual(len(texts_by_label(ours, "list_item")), 20)
        self.assertEqual(len([g for g in ours["groups"] if g["label"] == "list"]),
                         len([g for g in docling["groups"] if g["label"] == "list"]))
        items = {t["text"].split(":")[0]: t for t in texts_by_label(ours, "list_item")}
        bullet = items["IBM MT/ST (Magnetic Tape/Selectric Typewriter)"]
        self.assertEqual((bullet["marker"], bullet["enumerated"]), ("•", False))
        self.assertTrue(bullet["orig"].startswith("• IBM MT/ST"))
        # The entry runs on over its following lines up to the next bullet.
        self.assertTrue(bullet["text"].endswith("an early example of digital text storage."))
        numbered = items["Templates"]
        self.assertEqual((numbered["marker"], numbered["enumerated"]), ("3.", True))
        self.assertTrue(numbered["orig"].startswith("3.Templates"))
        # A ragged-right paragraph is one text, not one per line.
        paragraph = next(t for t in texts_by_label(ours, "text") if t["text"].startswith("The origins of word"))
        self.assertTrue(paragraph["text"].endswith("documents more efficiently than handwriting."))

    def test_section_numbers_running_heads_and_page_numbers(self):
        with tempfile.TemporaryDirectory() as folder:
            ours, docling = self.convert_sample(folder, "2305.03393v1-pg9")
        self.assertEqual([t["text"] for t in texts_by_label(ours, "section_header")],
                         [t["text"] for t in texts_by_label(docling, "section_header")])
        furniture = " ".join(t["text"] for t in ours["texts"] if t["content_layer"] == "furniture")
        body = " ".join(t["text"] for t in ours["texts"] if t["content_layer"] == "body")
        for head in texts_by_label(docling, "page_header"):
            self.assertIn(head["text"], furniture)
        self.assertNotIn("Optimized Table Tokenization", body)
        self.assertEqual(len(texts_by_label(ours, "list_item")), 0)

    def test_two_columns_are_read_one_after_the_other(self):
        import fitz

        words = "alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima".split()
        with tempfile.TemporaryDirectory() as folder:
            pdf = os.path.join(folder, "columns.pdf")
            document = fitz.open()
            page = document.new_page(width=595, height=842)
            page.insert_text((60, 80), "Two Columns", fontsize=20, fontname="helv")
            # The left column holds two paragraphs (a blank line between), the right one.
            for column, x, rows in (("left", 60, [*range(7), *range(8, 15)]), ("right", 320, range(15))):
                for row in rows:
                    line = f"{column} {row:02d} " + " ".join(words[(row + i) % len(words)] for i in range(4))
                    page.insert_text((x, 130 + 14 * row), line, fontsize=11, fontname="helv")
            page.insert_text((60, 400), "A closing paragraph across the whole width of the page.", fontsize=11,
                             fontname="helv")
            document.save(pdf)
            result, converted, _ = convert(os.path.join(folder, "out"), pdf)
            self.assertEqual(result.returncode, 0, result.stdout)
        body = [t["text"] for t in converted["texts"] if t["content_layer"] == "body"]
        self.assertEqual([b.split()[0] + (" " + b.split()[1] if b.split()[0] in ("left", "right") else "")
                          for b in body], ["Two", "left 00", "left 08", "right 00", "A"], body)
        self.assertTrue(body[1].endswith("golf hotel india juliet") and "right" not in body[1])
        self.assertTrue("right 14" in body[3] and "left" not in body[3])

    def test_a_framed_box_of_text_is_neither_table_nor_picture(self):
        import fitz

        with tempfile.TemporaryDirectory() as folder:
            pdf = os.path.join(folder, "boxed.pdf")
            document = fitz.open()
            page = document.new_page(width=595, height=842)
            page.insert_text((60, 80), "A code example follows.", fontsize=11, fontname="helv")
            # Shading and three rules of one width around one column of lines.
            page.draw_rect(fitz.Rect(55, 100, 540, 260), color=None, fill=(0.9, 0.9, 0.9))
            for y in (100, 180, 260):
                page.draw_line((55, y), (540, y), color=(0, 0, 0), width=0.8)
            for row in range(9):
                page.insert_text((70, 120 + 15 * row), f"statement_{row} = compute({row}, limit) + adjust(previous)",
                                 fontsize=10, fontname="cour")
            document.save(pdf)
            result, converted, _ = convert(os.path.join(folder, "out"), pdf)
            self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual((converted["tables"], converted["pictures"]), ([], []))
        body = " ".join(t["text"] for t in converted["texts"])
        for row in range(9):
            self.assertIn(f"statement_{row} = compute({row}, limit) + adjust(previous)", body)

    def test_a_caption_does_not_run_into_the_paragraph_after_it(self):
        import fitz

        with tempfile.TemporaryDirectory() as folder:
            pdf = os.path.join(folder, "caption.pdf")
            document = fitz.open()
            page = document.new_page(width=595, height=842)
            page.draw_rect(fitz.Rect(150, 100, 445, 300), color=(0, 0, 0), fill=(0.7, 0.7, 0.7))
            page.insert_text((220, 318), "Figure 2 Stations of the survey", fontsize=10, fontname="helv")
            # The text goes on at the same leading, not indented, across the column.
            for row, line in enumerate(("The stations lie along the river from the spring to the sea, one every",
                                        "few kilometres, and each records the height of the water every hour.")):
                page.insert_text((60, 332 + 13 * row), line, fontsize=10, fontname="helv")
            document.save(pdf)
            result, converted, _ = convert(os.path.join(folder, "out"), pdf)
            self.assertEqual(result.returncode, 0, result.stdout)
        [picture] = converted["pictures"]
        self.assertEqual([resolve(converted, c["$ref"])["text"] for c in picture["captions"]],
                         ["Figure 2 Stations of the survey"])
        body = [t["text"] for t in converted["texts"] if t["label"] == "text"]
        self.assertTrue(any(t.startswith("The stations lie along the river") for t in body), body)

    def test_a_heading_reaching_past_the_page_edge_is_kept(self):
        # 200-point type at the top of a 200-inch page: its glyph boxes start above the page.
        with tempfile.TemporaryDirectory() as folder:
            result, document, _ = convert(folder, os.path.join(FIXTURES, "huge-mediabox.pdf"))
            self.assertEqual(result.returncode, 0, result.stdout)
        assert_valid_docling(self, document)
        self.assertEqual([t["text"] for t in document["texts"] if t["content_layer"] == "body"],
                         ["巨大なページ", "Huge page: 200 x 200 inches"])
        top = document["texts"][0]["prov"][0]["bbox"]["t"]
        self.assertLessEqual(top, document["pages"]["1"]["size"]["height"])


REALWORLD = os.path.join(DATA, "realworld")


def realworld(name):
    """A document of tests/data/realworld converted: (document, what its source says it holds)."""
    with tempfile.TemporaryDirectory() as folder:
        result, document, _ = convert(folder, os.path.join(REALWORLD, name, name + ".pdf"))
    assert result.returncode == 0, result.stdout
    with open(os.path.join(REALWORLD, name, "expected.json"), encoding="utf-8") as handle:
        return document, json.load(handle)


def body_items(document):
    return [node for pointer, node, _ in walk(document)
            if pointer.startswith("#/texts/") and node["content_layer"] == "body"]


def character_error_rate(got, wanted):
    got, wanted = "".join(got.split()), "".join(wanted.split())
    return edit_distance(got, wanted) / max(1, len(wanted))


class ConvertRealWorldTests(unittest.TestCase):
    """Documents typeset by TeX engines: what their sources say they hold."""

    @classmethod
    def setUpClass(cls):
        cls.novel, cls.novel_expected = realworld("novel-tate")
        cls.sheet, cls.sheet_expected = realworld("sheet-tate")
        cls.manual, cls.manual_expected = realworld("manual-h")
        cls.marks, cls.marks_expected = realworld("symbol-marks")

    def test_no_control_character_nor_replacement_character_is_stored(self):
        texts = [t["text"] for t in texts_by_label(self.marks, "text")]
        # A backslash before "u" is kept (not read as U+FFFD).
        for line in self.marks_expected["listing"]:
            self.assertIn(line, texts)
        # Its first heading is set like the second: a section, not the document's title.
        self.assertEqual([t["text"] for t in texts_by_label(self.marks, "section_header")],
                         self.marks_expected["headings"])
        self.assertEqual(texts_by_label(self.marks, "title"), [])
        for document in (self.novel, self.sheet, self.manual, self.marks):
            stored = [t["text"] for t in document["texts"]] + [t["orig"] for t in document["texts"]]
            stored += [c["text"] for table in document["tables"] for c in table["data"]["table_cells"]]
            for text in stored:
                self.assertIsNone(re.search(r"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f\ufffd]", text), repr(text))

    def test_a_vertical_novel_reads_in_columns_right_to_left(self):
        items = body_items(self.novel)
        texts = [t for t in items if t["label"] == "text"]
        # Columns and paragraphs, not glyphs: 13 pages hold 3,000 characters.
        self.assertLess(len(self.novel["texts"]), 100)
        self.assertFalse([t["text"] for t in texts if len(t["text"]) < 2])
        self.assertTrue(all(t["meta"]["tomelet__source"]["writing_mode"] == "vertical" for t in texts))
        # Each chapter's text in reading order, with the ruby readings kept out.
        headings = [t["text"] for t in items if t["label"] == "section_header"]
        self.assertEqual(headings, ["第一章 吾輩は猫である", "第二章 草枕", "第三章 夢十夜"])
        chapters, current = [], None
        for item in items:
            if item["label"] == "section_header":
                current = []
                chapters.append(current)
            elif item["label"] == "text" and current is not None:
                current.append(item["text"])
        for got, section in zip(chapters, self.novel_expected["sections"]):
            self.assertLessEqual(character_error_rate("".join(got), "".join(section["paragraphs"])), 0.01,
                                 section["title"])
        # Paragraphs end at a short column: the opening line is a paragraph of its own.
        self.assertEqual(chapters[0][0], self.novel_expected["sections"][0]["paragraphs"][0])
        for reading in ("わがはい", "どうあく", "けんらん"):
            self.assertNotIn(reading, "".join(t["text"] for t in texts))
        # The running head and the page numbers are furniture; the title page gives the title.
        footers = [t["text"] for t in texts_by_label(self.novel, "page_footer")]
        self.assertEqual(footers, [str(n) for n in range(1, 13)])
        self.assertIn("第一章 吾輩は猫である", [t["text"] for t in texts_by_label(self.novel, "page_header")])
        self.assertEqual([t["text"] for t in texts_by_label(self.novel, "title")], [self.novel_expected["title"]])

    def test_text_turned_on_a_horizontal_page_is_no_heading_nor_title(self):
        import fitz
        with tempfile.TemporaryDirectory() as folder:
            pdf = os.path.join(folder, "turned.pdf")
            document = fitz.open()
            page = document.new_page(width=420, height=595)
            # A bold axis label and a large rotated column head, turned a quarter, above a
            # short page of body text whose heading is set in bold.
            page.insert_text((60, 300), "Rainfall (mm)", fontname="hebo", fontsize=11, rotate=90)
            page.insert_text((90, 300), "Monthly totals", fontname="helv", fontsize=22, rotate=90)
            page.insert_text((150, 80), "Seasons of rain", fontname="hebo", fontsize=11)
            for row in range(6):
                page.insert_text((150, 110 + 14 * row), "The town gets most of its rain in the summer months.",
                                 fontname="helv", fontsize=9)
            document.save(pdf)
            result, converted, _ = convert(folder, pdf)
        self.assertEqual(result.returncode, 0, result.stdout)
        headings = [t["text"] for t in texts_by_label(converted, "section_header")]
        self.assertEqual(headings, ["Seasons of rain"])
        self.assertEqual(texts_by_label(converted, "title"), [])
        texts = [t["text"] for t in texts_by_label(converted, "text")]
        self.assertIn("Rainfall (mm)", texts)
        self.assertIn("Monthly totals", texts)

    def test_a_heading_set_over_two_lines_is_one_heading(self):
        import fitz
        with tempfile.TemporaryDirectory() as folder:
            pdf = os.path.join(folder, "two-lines.pdf")
            document = fitz.open()
            page = document.new_page(width=420, height=595)
            page.insert_text((60, 80), "Securing and protecting IBM DB2", fontname="hebo", fontsize=20)
            page.insert_text((60, 104), "data", fontname="hebo", fontsize=20)
            for row in range(6):
                page.insert_text((60, 140 + 14 * row), "Recent news headlines are filled with reports of breaches.",
                                 fontname="helv", fontsize=9)
            page.insert_text((60, 240), "1.1 Security fundamentals", fontname="hebo", fontsize=20)
            page.insert_text((60, 264), "Before the security controls are described, the basics.",
                             fontname="helv", fontsize=9)
            document.save(pdf)
            result, converted, _ = convert(folder, pdf)
        self.assertEqual(result.returncode, 0, result.stdout)
        headings = [t["text"] for t in converted["texts"] if t["label"] in ("title", "section_header")]
        self.assertEqual(headings, ["Securing and protecting IBM DB2 data", "1.1 Security fundamentals"])

    def test_a_manuals_turned_column_heads_and_two_line_headings(self):
        # Pages 1, 5 and 9 of a real manual: its cover's title and a chapter's title each run
        # over two lines (the chapter's inside a drawn banner); its table's column heads are
        # turned a quarter.
        with tempfile.TemporaryDirectory() as folder:
            result, document, _ = convert(folder, os.path.join(DATA, "docling", "redp5110_pages_1_5_9.pdf"))
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual([t["text"] for t in texts_by_label(document, "title")],
                         ["Row and Column Access Control Support in IBM DB2 for i"])
        headings = [(t["prov"][0]["page_no"], t["text"]) for t in texts_by_label(document, "section_header")]
        self.assertIn((2, "Securing and protecting IBM DB2 data"), headings)
        self.assertEqual([h for h in headings if h[0] == 3], [])
        texts = [t["text"] for t in document["texts"]]
        for head in ("*JOBCTL", "QIBM_DB_SECADM", "No Authority"):
            self.assertIn(head, texts)

    def test_a_first_heading_set_like_the_others_on_a_page_of_text_is_a_section(self):
        # A small page's Japanese body lines are as short as a title page's, but they end in
        # full stops: the page is no title page and its first heading no title.
        with tempfile.TemporaryDirectory() as folder:
            result, document, _ = convert(folder, os.path.join(REALWORLD, "chart-tables", "chart-tables.pdf"))
            self.assertEqual(result.returncode, 0, result.stdout)
            with open(os.path.join(REALWORLD, "chart-tables", "expected.json"), encoding="utf-8") as handle:
                expected = json.load(handle)
        self.assertEqual(texts_by_label(document, "title"), [])
        self.assertEqual([(t["text"], t["prov"][0]["page_no"]) for t in texts_by_label(document, "section_header")],
                         [(h["title"], h["page"]) for h in expected["headings"]])

    def test_a_vertical_sheet_keeps_its_columns_apart(self):
        texts = [t["text"] for t in body_items(self.sheet) if t["label"] == "text"]
        # Every paragraph whole, one item each: no glyphs of neighbouring columns joined.
        self.assertEqual(texts, self.sheet_expected["front"][1:])
        self.assertEqual([t["text"] for t in texts_by_label(self.sheet, "page_footer")], ["1"])
        self.assertEqual([t["text"] for t in texts_by_label(self.sheet, "title")], ["茶の湯の心得"])
        self.assertEqual(texts_by_label(self.sheet, "section_header"), [])

    def test_the_manuals_headings_are_the_lines_set_as_headings(self):
        expected = {f"{e['number']} {e['title']}" for e in self.manual_expected["outline"]}
        found = [t["text"] for t in texts_by_label(self.manual, "section_header")]
        hits = [f for f in found if f in expected]
        # Body lines with Latin words, URLs and code (set larger than the kanji beside them)
        # are no headings; a number set apart from its title is one heading with it.
        self.assertGreaterEqual(len(hits) / max(1, len(found)), 0.9, found)
        self.assertGreaterEqual(len(set(hits)) / len(expected), 0.9, sorted(expected - set(hits)))
        levels = {t["text"]: t["level"] for t in texts_by_label(self.manual, "section_header")}
        for entry in self.manual_expected["outline"]:
            key = f"{entry['number']} {entry['title']}"
            if key in levels:
                self.assertEqual(levels[key], entry["level"], key)
        # The title page gives the title, and its release line, date and author are no headings.
        self.assertEqual([t["text"] for t in texts_by_label(self.manual, "title")], [self.manual_expected["title"]])
        title_page = [t for t in self.manual["texts"] if t["prov"][0]["page_no"] == 1]
        self.assertEqual([t["label"] for t in title_page], ["title", "text", "text", "text"])


PRINTED = os.path.join(DATA, "printed")


def printed(name):
    """A document of tests/data/printed converted: (document, what its source says it holds)."""
    with tempfile.TemporaryDirectory() as folder:
        result, document, _ = convert(folder, os.path.join(PRINTED, name, name + ".pdf"))
    assert result.returncode == 0, result.stdout
    with open(os.path.join(PRINTED, name, "expected.json"), encoding="utf-8") as handle:
        return document, json.load(handle)


def comparable(text):
    """A text as the reader compares it: compatibility forms folded (the font's character map
    may give a Kangxi radical for a kanji; how those are stored is tested on its own), no
    white space."""
    import unicodedata
    return re.sub("[\u2010-\u2013]", "-", "".join(unicodedata.normalize("NFKC", text).split()))


def ruled_rows(document):
    """The rows of each table with its caption, a table that runs on to the next page (its
    header repeated, no caption of its own) joined to the one before."""
    tables = []
    for item in document["tables"]:
        rows = table_rows(item)
        captions = [resolve(document, c["$ref"])["text"] for c in item["captions"]]
        if tables and not captions and rows[0] == tables[-1][1][0]:
            tables[-1][1].extend(rows[1:])
            continue
        tables.append((captions, rows))
    return tables


class ConvertPrintedTests(unittest.TestCase):
    """Documents printed by a browser and written by an office suite: what their sources hold."""

    @classmethod
    def setUpClass(cls):
        cls.documents = {name: printed(name) for name in
                         ("chromium-tate", "chromium-tate-type3", "writer-tate", "chromium-tables", "chromium-shots",
                          "writer-manual")}

    def test_vertical_text_printed_one_glyph_a_line_reads_in_columns_right_to_left(self):
        for name in ("chromium-tate", "chromium-tate-type3", "writer-tate"):
            with self.subTest(name):
                document, expected = self.documents[name]
                items = body_items(document)
                texts = [t for t in items if t["label"] == "text"]
                self.assertTrue(all(t["meta"]["tomelet__source"]["writing_mode"] == "vertical" for t in texts))
                # Paragraphs, not glyphs; the headings whole and in order.
                self.assertLess(len(texts), 2 * sum(len(s["paragraphs"]) for s in expected["sections"]))
                headings = [comparable(t["text"]) for t in items if t["label"] == "section_header"]
                self.assertEqual(headings, [comparable(s["title"]) for s in expected["sections"]])
                chapters, current = [], None
                for item in items:
                    if item["label"] == "section_header":
                        current = []
                        chapters.append(current)
                    elif item["label"] == "text" and current is not None:
                        current.append(item["text"])
                for got, section in zip(chapters, expected["sections"]):
                    wanted = comparable("".join(section["paragraphs"]))
                    if section is expected["sections"][-1] and expected.get("last_paragraph"):
                        wanted += comparable(expected["last_paragraph"])
                    got = comparable("".join(got))
                    self.assertLessEqual(edit_distance(got, wanted) / len(wanted), 0.02, (section["title"], got))
                # A paragraph's first column is one paragraph with the next, the ruby apart.
                self.assertIn(comparable(expected["sections"][0]["paragraphs"][1]), [comparable(t["text"]) for t in texts])
                for reading in expected["readings"]:
                    self.assertNotIn(reading, "".join(t["text"] for t in texts))
                first_page = [t for t in texts if t["prov"][0]["page_no"] == 1]
                self.assertGreater(first_page[0]["prov"][0]["bbox"]["l"], first_page[-1]["prov"][0]["bbox"]["l"])
        # Latin and a digit set sideways stay in their column, in their place; a short last
        # page reads in its columns too.
        for name in ("chromium-tate", "chromium-tate-type3"):
            document, expected = self.documents[name]
            self.assertEqual(comparable(body_items(document)[-1]["text"]), comparable(expected["last_paragraph"]))

    def test_a_space_in_a_vertical_heading_is_kept_and_ruby_spreads_no_space(self):
        # A word space set in a column: 0.34 em in the office suite's print, 0.27 em in the
        # browser's (its heading's digit set sideways). Ruby longer than its base spreads the
        # base's glyphs as far apart, and is no space.
        cases = [(os.path.join(DATA, "printed-layers", "writer-tate-heading.pdf"), "第三章 冬の支度"),
                 (os.path.join(PRINTED, "chromium-tate-digits", "chromium-tate-digits.pdf"), "第4章 縦書きの案内")]
        for pdf, heading in cases:
            with self.subTest(pdf), tempfile.TemporaryDirectory() as folder:
                result, document, _ = convert(folder, pdf)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertIn(heading, [t["text"] for t in document["texts"] if t["label"] == "section_header"])
        document, expected = self.documents["writer-tate"]
        first = expected["sections"][0]["paragraphs"][0]
        self.assertIn(first, [t["text"] for t in body_items(document)])

    def test_ruled_tables_are_tables_of_their_ruled_rows(self):
        for name in ("chromium-tables", "chromium-shots", "writer-manual"):
            with self.subTest(name):
                document, expected = self.documents[name]
                self.assertEqual(document["pictures"] if name == "chromium-tables" else [], [])
                got = [(captions, [[comparable(c) for c in row] for row in rows])
                       for captions, rows in ruled_rows(document)]
                wanted = [([table["caption"]] if table["caption"] else [],
                           [[comparable(c) for c in row] for row in table["rows"]]) for table in expected["tables"]]
                # Every caption as the source writes it (its hyphen folded to "-").
                self.assertEqual([[comparable(c) for c in captions] for captions, _ in got],
                                 [[comparable(c) for c in captions] for captions, _ in wanted])
                self.assertEqual([rows for _, rows in got], [rows for _, rows in wanted])

    def test_a_ruled_table_whose_cells_wrap_has_one_row_per_ruled_row(self):
        # As TeX and DocBook set one: rules across the whole table, between its columns too;
        # a long cell wraps over three lines, the head of its column over two.
        import fitz
        rows = [(["サイ", "ズ"], ["説明"]), (["1"], ["最初の行"]),
                (["2"], ["長い説明は", "三行に", "わたる"]), (["3"], ["最後の行"])]
        with tempfile.TemporaryDirectory() as folder:
            pdf = os.path.join(folder, "wrapped.pdf")
            document = fitz.open()
            page = document.new_page(width=420, height=595)
            page.insert_text((60, 60), "表 3.1 サイズの一覧", fontname="japan", fontsize=10)
            top, left, middle, right = 70, 60, 140, 360
            for cells_left, cells_right in rows:
                height = 14 * max(len(cells_left), len(cells_right)) + 6
                page.draw_line((left, top), (right, top), width=0.6)
                for k, text in enumerate(cells_left):
                    page.insert_text((left + 4, top + 14 + 14 * k), text, fontname="japan", fontsize=10)
                for k, text in enumerate(cells_right):
                    page.insert_text((middle + 4, top + 14 + 14 * k), text, fontname="japan", fontsize=10)
                for x in (left, middle, right):
                    page.draw_line((x, top), (x, top + height), width=0.6)
                top += height
            page.draw_line((left, top), (right, top), width=0.6)
            page.insert_text((60, top + 30), "表のあとの本文である。", fontname="japan", fontsize=10)
            document.save(pdf)
            result, converted, _ = convert(folder, pdf)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual([table_rows(t) for t in converted["tables"]],
                         [[["サイズ", "説明"], ["1", "最初の行"], ["2", "長い説明は三行にわたる"], ["3", "最後の行"]]])

    def test_a_grid_whose_cells_fit_their_text_keeps_its_columns(self):
        # As WeasyPrint prints a ruled HTML table without widths: each cell as wide as its
        # text and its padding, neighbours 5 pt apart (less than the space between words), the
        # cells' borders between them; the text layer gives each row as one line.
        import fitz
        rows = [["月", "ツバメ", "サギ"], ["四月", "12", "3"], ["五月", "20", "4"], ["六月", "18", "6"]]
        widths = [27, 37.5, 27]
        with tempfile.TemporaryDirectory() as folder:
            pdf = os.path.join(folder, "fitted.pdf")
            document = fitz.open()
            page = document.new_page(width=420, height=595)
            page.insert_text((48, 80), "月ごとに見た数を下の表にまとめました。", fontname="japan", fontsize=10.5)
            top, left = 100, 48.5
            edges = [left]
            for width in widths:
                edges.append(edges[-1] + width)
            for row in rows:
                page.draw_line((left, top), (edges[-1], top), width=0.75)
                for x in edges:
                    page.draw_line((x, top), (x, top + 15.75), width=0.75)
                for x, text in zip(edges, row):
                    page.insert_text((x + 3, top + 12.5), text, fontname="helv" if text.isascii() else "japan",
                                     fontsize=10.5)
                top += 15.75
            page.draw_line((left, top), (edges[-1], top), width=0.75)
            page.insert_text((48, top + 30), "表のあとの本文である。", fontname="japan", fontsize=10.5)
            document.save(pdf)
            result, converted, _ = convert(folder, pdf)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual([table_rows(t) for t in converted["tables"]], [rows])

    def test_headings_and_captions_of_printed_manuals(self):
        for name in ("chromium-tables", "chromium-shots", "writer-manual"):
            with self.subTest(name):
                document, expected = self.documents[name]
                headings = [comparable(t["text"]) for t in document["texts"]
                            if t["label"] in ("title", "section_header")]
                # The bookmarks' headings, and the title where it is none of them.
                wanted = [comparable(entry["title"]) for entry in expected["outline"]]
                if comparable(expected["title"]) not in wanted:
                    wanted.insert(0, comparable(expected["title"]))
                self.assertEqual(headings, wanted)
                stored = comparable(" ".join(t["text"] for t in document["texts"]))
                for paragraph in expected["paragraphs"]:
                    self.assertIn(comparable(paragraph), stored)
                captions = sorted(comparable(c) for kind, _, cs, _ in floating_items(document) for c in cs)
                self.assertEqual(captions, sorted(comparable(f["caption"]) for f in expected["figures"]))
        # The title page's date line is a line of its own, not part of the title.
        document, expected = self.documents["chromium-tables"]
        self.assertEqual([t["text"] for t in texts_by_label(document, "title")], [expected["title"]])
        # An uncaptioned screenshot filling a third of the page is a picture.
        document, expected = self.documents["chromium-shots"]
        large = [p for p in document["pictures"] if not p["captions"] and p["prov"][0]["page_no"] > 1]
        page = document["pages"][str(large[0]["prov"][0]["page_no"])]["size"] if large else None
        self.assertEqual(len(large), 1)
        box = large[0]["prov"][0]["bbox"]
        self.assertGreater((box["r"] - box["l"]) * (box["t"] - box["b"]) / (page["width"] * page["height"]), 0.3)


@unittest.skipUnless(os.path.exists("/usr/share/tesseract-ocr/5/tessdata/jpn_vert.traineddata"),
                     "needs Tesseract's vertical Japanese model")
class ConvertScannedTests(unittest.TestCase):
    def test_vertical_scan_is_recognised(self):
        with tempfile.TemporaryDirectory() as folder:
            base = os.path.join(folder, "base.json")
            metadata = os.path.join(folder, "conversion.json")
            result = run_script("convert", "--input", os.path.join(FIXTURES, "scanned-vertical-ja.pdf"),
                                "--output", base, "--metadata", metadata, "--title=雨", "--threads", "2")
            self.assertEqual(result.returncode, 0, result.stdout)
            with open(base, encoding="utf-8") as handle:
                document = json.load(handle)
            with open(metadata, encoding="utf-8") as handle:
                self.assertEqual(json.load(handle)["ocr_pages"], [1, 2, 3, 4])
        assert_valid_docling(self, document)
        body = [t for t in document["texts"] if t["label"] == "text"]
        self.assertTrue(all(t["meta"]["tomelet__source"]["writing_mode"] == "vertical" for t in body))
        text = "".join(t["text"] for t in body)
        for phrase in ("坂道を上ると", "図書館", "雨の音"):
            self.assertIn(phrase, text)
        # Character error rate of the body against the printed text, page by page.
        with open(os.path.join(FIXTURES, "expected-text.json"), encoding="utf-8") as handle:
            expected = json.load(handle)["scanned-vertical-ja.pdf"]
        errors = characters = 0
        for number, page in enumerate(expected, 1):
            wanted = "".join(page["columns_right_to_left"])
            got = "".join(t["text"] for t in body if t["prov"][0]["page_no"] == number)
            errors += edit_distance(wanted, got)
            characters += len(wanted)
        self.assertLess(errors / characters, 0.05)
        first_page = [t for t in body if t["prov"][0]["page_no"] == 1]
        # Columns are read right to left: the first paragraph lies right of the last one.
        self.assertGreater(first_page[0]["prov"][0]["bbox"]["l"], first_page[-1]["prov"][0]["bbox"]["l"])
        footers = [t["text"] for t in document["texts"] if t["label"] == "page_footer"]
        self.assertEqual(len(footers), 4)


@unittest.skipUnless(os.path.exists("/usr/share/tesseract-ocr/5/tessdata/jpn_vert.traineddata"),
                     "needs Tesseract's vertical Japanese model")
class ConvertDifficultScansTests(unittest.TestCase):
    def test_ruby_stays_out_of_vertical_text(self):
        # Small readings beside the kanji of a vertical page: a single automatic pass reads
        # them as columns of their own and puts them into the text.
        with open(os.path.join(FIXTURES, "vertical-ruby-ja.json"), encoding="utf-8") as handle:
            expected = json.load(handle)
        with tempfile.TemporaryDirectory() as folder:
            result, document, _ = convert(folder, os.path.join(FIXTURES, "vertical-ruby-ja.pdf"), "--threads", "2")
            self.assertEqual(result.returncode, 0, result.stdout)
        body = [t for t in document["texts"] if t["label"] == "text"]
        text = "".join(t["text"] for t in body)
        for reading in ("あさぎり", "すいげん", "いずみ", "ふるさと"):
            self.assertNotIn(reading, text)
        for column in (expected["columns_right_to_left"][4], expected["columns_right_to_left"][-1]):
            self.assertIn(column, text)
        # The two recognition runs cut some columns differently; each is still taken once.
        for column in expected["columns_right_to_left"]:
            self.assertLessEqual(text.count(column), 1, column)
            self.assertLessEqual(text.count(column[:10]), 1, column)
        printed = "".join(expected["columns_right_to_left"])
        self.assertLess(edit_distance(text, printed) / len(printed), 0.06)
        self.assertTrue(all(t["meta"]["tomelet__source"]["writing_mode"] == "vertical" for t in body))
        self.assertTrue(body[0]["text"].startswith(expected["columns_right_to_left"][0][:8]))
        # Indented columns start paragraphs; columns that run on continue them.
        self.assertTrue(any(t["text"].startswith("村の人々") and "感謝を伝えた" in t["text"] for t in body))
        self.assertEqual([t["text"] for t in document["texts"] if t["label"] == "page_header"],
                         [expected["running_head"]])
        self.assertEqual([t["text"] for t in document["texts"] if t["label"] == "page_footer"],
                         [expected["page_number"]])

    def test_a_huge_page_is_read_at_a_lower_resolution(self):
        # 200 × 200 inches holding one scanned image: at 300 dpi that would be 3.6 gigapixels.
        def draw(canvas, index):
            from PIL import ImageFont
            font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 28)
            canvas.text((100, 450), "Huge scanned page", font=font, fill=0)

        with tempfile.TemporaryDirectory() as folder:
            pdf = os.path.join(folder, "huge.pdf")
            image_pdf(pdf, 1, 14400, 14400, draw)
            out = os.path.join(folder, "out")
            # A child of its own, so its peak memory (and Tesseract's) is measured alone.
            measure = ("import resource, subprocess, sys; "
                       "code = subprocess.run(sys.argv[1:]).returncode; "
                       "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss); sys.exit(code)")
            measured = subprocess.run(
                [sys.executable, "-c", measure, sys.executable, SCRIPT, "convert", "--input", pdf,
                 "--output", os.path.join(out, "base.json"), "--metadata", os.path.join(out, "conversion.json")],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=False)
            self.assertEqual(measured.returncode, 0, measured.stderr)
            peak_kib = int(measured.stdout.split()[-1])
            with open(os.path.join(out, "base.json"), encoding="utf-8") as handle:
                document = json.load(handle)
            with open(os.path.join(out, "conversion.json"), encoding="utf-8") as handle:
                metadata = json.load(handle)
        self.assertLess(peak_kib, 1 << 20)
        self.assertIn("page 1: recognised at", measured.stderr)
        [reduced] = metadata["ocr_reduced_resolution_pages"]
        self.assertEqual(reduced["page"], 1)
        self.assertLess(reduced["dpi"], 26)
        self.assertGreater(reduced["dpi"], 20)
        text = " ".join(t["text"] for t in document["texts"])
        self.assertIn("Huge scanned", text)


class ConvertLongScanTests(unittest.TestCase):
    """Many pages recognised in parallel, with a stand-in for the recognition program that
    records the images it is given and answers at once."""

    def test_long_scan_converts_every_time_with_eight_threads(self):
        def draw(canvas, index):
            canvas.rectangle((100, 200 + 10 * index, 900, 260 + 10 * index), fill=0)

        with tempfile.TemporaryDirectory() as folder:
            pdf = os.path.join(folder, "long.pdf")
            pages = 24
            image_pdf(pdf, pages, 210, 298, draw)
            log = os.path.join(folder, "images.log")
            program = os.path.join(folder, "tesseract")
            with open(program, "w", encoding="utf-8") as handle:
                handle.write("#!/bin/sh\n"
                             f"echo \"$1\" >> '{log}'\n"
                             "printf 'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\t"
                             "left\\ttop\\twidth\\theight\\tconf\\ttext\\n'\n"
                             "printf '5\\t1\\t1\\t1\\t1\\t1\\t100\\t300\\t400\\t40\\t96\\t本文\\n'\n")
            os.chmod(program, 0o755)
            temporary = os.path.join(folder, "tmp")
            os.makedirs(temporary)
            environment = dict(os.environ, TOMELET_TESSERACT_PATH=program, TMPDIR=temporary)
            for run in range(20):
                out = os.path.join(folder, f"run-{run}")
                result, document, metadata = convert(out, pdf, "--threads", "8", environment=environment)
                self.assertEqual(result.returncode, 0, f"run {run}: {result.stdout}")
                self.assertEqual(metadata["ocr_pages"], list(range(1, pages + 1)))
                texts = [t for t in document["texts"] if t["label"] == "text"]
                self.assertEqual([t["prov"][0]["page_no"] for t in texts], list(range(1, pages + 1)))
                self.assertEqual({t["text"] for t in texts}, {"本文"})
                # Page images lived in the output's folder and are gone with the run.
                self.assertEqual(sorted(os.listdir(out)), ["base.json", "conversion.json"])
            with open(log, encoding="utf-8") as handle:
                images = handle.read().split()
            self.assertEqual(len(images), 20 * pages)
            self.assertTrue(all(image.startswith(os.path.join(folder, "run-")) for image in images))
            self.assertEqual(os.listdir(temporary), [])


class StopDuringRecognitionTests(unittest.TestCase):
    def test_termination_ends_recognition_and_removes_page_images(self):
        # The script alone is asked to stop (no process group signalled), while every
        # recognition run hangs.
        def draw(canvas, index):
            canvas.rectangle((100, 200, 900, 260), fill=0)

        with tempfile.TemporaryDirectory() as folder:
            pdf = os.path.join(folder, "scan.pdf")
            image_pdf(pdf, 6, 210, 298, draw)
            started = os.path.join(folder, "started")
            program = os.path.join(folder, "tesseract")
            with open(program, "w", encoding="utf-8") as handle:
                handle.write(f"#!/bin/sh\necho $$ >> '{started}'\nexec sleep 300\n")
            os.chmod(program, 0o755)
            out = os.path.join(folder, "out")
            child = subprocess.Popen(
                [sys.executable, SCRIPT, "convert", "--input", pdf, "--output", os.path.join(out, "base.json"),
                 "--metadata", os.path.join(out, "conversion.json"), "--threads", "3"],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                env=dict(os.environ, TOMELET_TESSERACT_PATH=program))
            def runs():
                if not os.path.exists(started):
                    return []
                with open(started, encoding="utf-8") as handle:
                    return [int(pid) for pid in handle.read().split()]

            try:
                deadline = time.monotonic() + 120
                while len(runs()) < 3:
                    self.assertLess(time.monotonic(), deadline)
                    with self.assertRaises(subprocess.TimeoutExpired):  # still converting
                        child.wait(timeout=0.05)
                child.terminate()
                child.communicate(timeout=60)
            finally:
                if child.poll() is None:
                    child.kill()
                    child.wait()
            self.assertEqual(child.returncode, 128 + 15)
            for pid in runs():
                # Ended (and reaped by the script): no such process any more.
                with self.assertRaises(ProcessLookupError):
                    os.kill(pid, 0)
            self.assertEqual(os.listdir(out), [])


class ConvertHorizontalScansTests(unittest.TestCase):
    def test_running_heads_and_page_numbers_of_a_scan(self):
        with tempfile.TemporaryDirectory() as folder:
            result, document, _ = convert(folder, os.path.join(FIXTURES, "scanned-horizontal-ja.pdf"), "--threads", "2")
            self.assertEqual(result.returncode, 0, result.stdout)
        heads = [(t["prov"][0]["page_no"], t["text"]) for t in texts_by_label(document, "page_header")]
        self.assertEqual(heads, [(1, "身近な科学"), (2, "身近な科学"), (3, "身近な科学")])
        self.assertEqual([t["prov"][0]["page_no"] for t in texts_by_label(document, "page_footer")], [1, 2, 3])
        self.assertNotIn("身近な科学", "".join(t["text"] for t in texts_by_label(document, "text")))
        # Its page numbers and running heads are no headings either.
        self.assertEqual(texts_by_label(document, "section_header"), [])

    def test_a_scanned_manuals_headings_set_bold_a_little_larger(self):
        # Pages 3, 5 and 7 of the LuaLaTeX manual, scanned: headings in bold gothic barely
        # larger than the body (the subsections not at all), a number in front of each.
        with tempfile.TemporaryDirectory() as folder:
            result, document, _ = convert(folder, os.path.join(FIXTURES, "scanned-manual-h.pdf"), "--threads", "2")
            self.assertEqual(result.returncode, 0, result.stdout)
        with open(os.path.join(REALWORLD, "manual-h", "expected.json"), encoding="utf-8") as handle:
            outline = json.load(handle)["outline"]
        scanned = {3: 1, 5: 2, 7: 3}  # source page: page of the scan
        wanted = [(scanned[e["page"]], e["number"] + e["title"], e["level"]) for e in outline if e["page"] in scanned]
        found = [(t["prov"][0]["page_no"], "".join(t["text"].split()), t["level"])
                 for t in texts_by_label(document, "section_header")]

        def matches(heading, entry):
            # Titles as recognised: within a fifth of their characters.
            return heading[0] == entry[0] and edit_distance(heading[1], entry[1]) <= len(entry[1]) / 5

        recalled = [e for e in wanted if any(matches(h, e) for h in found)]
        self.assertGreaterEqual(len(recalled) / len(wanted), 0.8, (found, wanted))
        self.assertGreaterEqual(sum(1 for h in found if any(matches(h, e) for e in wanted)) / len(found), 0.8, found)
        for heading in found:
            entry = next((e for e in wanted if matches(heading, e)), None)
            if entry is not None:
                self.assertEqual(heading[2], entry[2], heading)
        # Split off their paragraphs: the text after a heading is not in it.
        self.assertFalse([h for h in found if len(h[1]) > 30], found)

    def test_lines_near_the_top_of_a_page_of_text_are_text(self):
        # A scanned page whose three lines of text sit in the top tenth: no running head.
        with tempfile.TemporaryDirectory() as folder:
            result, document, _ = convert(folder, os.path.join(DATA, "docling", "ocr_test.pdf"))
            self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual([t["content_layer"] for t in document["texts"]], ["body"] * len(document["texts"]))
        self.assertIn("Docling bundles PDF document conversion", " ".join(t["text"] for t in document["texts"]))



SECTION_NUMBER = re.compile(r"^(?:第[0-9０-９一二三四五六七八九十]+[章節]|[0-9０-９]+(?:[.．][0-9０-９]+)*[.．]?)")


def same_heading(found, wanted):
    """A heading as recognised against the source's: within a fifth of its characters, as a whole
    or (where the source's bookmarks leave the number out) without its number."""
    found, wanted = squeezed(found), squeezed(wanted)
    if edit_distance(found, wanted) <= len(wanted) / 5:
        return True
    found, wanted = SECTION_NUMBER.sub("", found), SECTION_NUMBER.sub("", wanted)
    return bool(wanted) and edit_distance(found, wanted) <= len(wanted) / 5


class ConvertTypesetScanHeadingsTests(unittest.TestCase):
    """Scans of pages typeset by TeX (300 dpi grey, turned, JPEG) keep the headings of their
    sources: the bookmarks of the born-digital document, or the headings its source sets."""

    # scan: the pages of each source it holds (source page: page of the scan), and headings of
    # its own pages. Measured when written, recall / precision: scanned-manual-h (bold gothic a
    # little larger than the body) 1.00 / 1.00; scanned-guide-h (gothic of the body's weight,
    # the sub-subsections at body size) 1.00 / 1.00, 0.50 / 1.00 before; scanned-figures-ja
    # (headings among a chart, framed listings and notes, a screenshot) 1.00 / 1.00, 0.80 / 0.67
    # before.
    SCANS = {
        "scanned-manual-h.pdf": ([("manual-h", {3: 1, 5: 2, 7: 3})], []),
        "scanned-guide-h.pdf": ([("guide-bookmarks", {6: 1, 7: 2})], []),
        "scanned-figures-ja.pdf": ([("chart-tables", {1: 1, 2: 2}), ("framed-manual", {1: 3})],
                                   [(4, "インストーラの画面", 1)]),
    }

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.found, cls.wanted = {}, {}
        for scan, (sources, own) in cls.SCANS.items():
            result, document, _ = convert(os.path.join(cls.folder.name, scan), os.path.join(FIXTURES, scan),
                                          "--threads", "2")
            assert result.returncode == 0, result.stdout
            cls.found[scan] = [(t["prov"][0]["page_no"], t["text"], t["level"])
                               for t in texts_by_label(document, "section_header")]
            wanted = list(own)
            for name, pages in sources:
                with open(os.path.join(REALWORLD, name, "expected.json"), encoding="utf-8") as handle:
                    expected = json.load(handle)
                entries = expected.get("outline") or expected["headings"]
                wanted += [(pages[e["page"]], (e.get("number", "") + " " + e["title"]).strip(), e["level"])
                           for e in entries if e["page"] in pages]
            cls.wanted[scan] = wanted

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    @staticmethod
    def matches(heading, entry):
        return heading[0] == entry[0] and same_heading(heading[1], entry[1])

    def test_each_scan_keeps_its_sources_headings(self):
        for scan in self.SCANS:
            with self.subTest(scan):
                found, wanted = self.found[scan], self.wanted[scan]
                recalled = [e for e in wanted if any(self.matches(h, e) for h in found)]
                right = [h for h in found if any(self.matches(h, e) for e in wanted)]
                self.assertGreaterEqual(len(recalled) / len(wanted), 0.8, (found, wanted))
                self.assertGreaterEqual(len(right) / max(len(found), 1), 0.8, found)
                # A heading numbered "N.M" or "N.M.K" stands at that level.
                for heading in right:
                    number = SECTION_NUMBER.match(squeezed(heading[1]))
                    if number and "." in number.group(0).rstrip("."):
                        self.assertEqual(heading[2], number.group(0).rstrip(".").count(".") + 1, heading)

    def test_no_line_of_a_chart_a_listing_or_a_note_is_a_heading(self):
        # The figure scan's bar chart (tick labels "300", "100" beside marks), framed listings of
        # command lines ("$ sudo apt update", "deb http://…"), framed notes titled in bold (注意,
        # ティップ) and a screenshot: none of their lines is a heading, every heading is the source's.
        found, wanted = self.found["scanned-figures-ja.pdf"], self.wanted["scanned-figures-ja.pdf"]
        self.assertEqual([h for h in found if not any(self.matches(h, e) for e in wanted)], [])
        for heading in found:
            self.assertNotRegex(heading[1], r"^\s*\$|://|sudo|apt|注意|ティップ")
            letters = [c for c in SECTION_NUMBER.sub("", squeezed(heading[1]))]
            self.assertGreaterEqual(sum(1 for c in letters if c.isalpha()), 0.6 * len(letters), heading)


def proc_state(pid):
    """The state letter of a process ("" once it is gone)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as handle:
            return handle.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return ""


def recognised_lines_file(path, pages):
    """Writes a recognised-lines file as the application does: whole, by a rename."""
    temporary = path + ".part"
    with open(temporary, "w", encoding="utf-8") as handle:
        json.dump({"pages": pages}, handle, ensure_ascii=False)
    os.replace(temporary, path)


def line(text, left, top, right, bottom, vertical=False):
    return {"text": text, "box": [left, top, right, bottom], "vertical": vertical, "confidence": 0.9}


# Printed on page 3 of scanned-horizontal-ja.pdf.
PAGE_3_PHRASE = "科学の仕組み"


REALWORLD = os.path.join(DATA, "realworld")


def squeezed(text):
    """A text without its spaces: a caption's "図 1" and the source's "図1" compare equal."""
    return "".join((text or "").split())


def floating_items(document):
    """(kind, page, caption texts, item) of every picture and table."""
    items = []
    for kind in ("pictures", "tables"):
        for item in document[kind]:
            captions = [resolve(document, c["$ref"])["text"] for c in item["captions"]]
            items.append((kind[:-1], item["prov"][0]["page_no"], captions, item))
    return items


def table_rows(item):
    data = item["data"]
    rows = [[""] * data["num_cols"] for _ in range(data["num_rows"])]
    for cell in data["table_cells"]:
        rows[cell["start_row_offset_idx"]][cell["start_col_offset_idx"]] = cell["text"]
    return rows


class ConvertFiguresTests(unittest.TestCase):
    """Figures, tables and ruled boxes of pages typeset by TeX, against what their sources hold."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.documents, cls.expected = {}, {}
        for name in ("chart-tables", "framed-manual"):
            result, document, _ = convert(os.path.join(cls.folder.name, name),
                                          os.path.join(REALWORLD, name, name + ".pdf"))
            assert result.returncode == 0, result.stdout
            cls.documents[name] = document
            with open(os.path.join(REALWORLD, name, "expected.json"), encoding="utf-8") as handle:
                cls.expected[name] = json.load(handle)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_each_chart_and_table_is_listed_once_with_its_own_caption(self):
        document = self.documents["chart-tables"]
        assert_valid_docling(self, document)
        found = floating_items(document)
        wanted = self.expected["chart-tables"]["figures"]
        self.assertEqual(len(found), len(wanted), [(k, p, c) for k, p, c, _ in found])
        for figure in wanted:
            with self.subTest(figure["caption"]):
                matches = [item for kind, page, captions, item in found if kind == figure["kind"]
                           and page == figure["page"] and [squeezed(c) for c in captions] == [squeezed(figure["caption"])]]
                self.assertEqual(len(matches), 1, [(k, p, c) for k, p, c, _ in found])
                item = matches[0]
                if figure["kind"] == "table":
                    self.assertEqual(table_rows(item), figure["cells"])
                else:
                    # The chart's labels are its own, not paragraphs or headings of the page.
                    inner = [resolve(document, c["$ref"])["text"] for c in item["children"]]
                    for label in figure["holds"]:
                        self.assertIn(label, inner)
                    body = [t["text"] for t in document["texts"] if t["parent"]["$ref"] == "#/body"]
                    for label in figure["holds"]:
                        self.assertNotIn(label, body)
        # The two tables stand apart: neither box reaches into the other.
        tables = [item["prov"][0]["bbox"] for kind, _, _, item in found if kind == "table"]
        self.assertTrue(tables[0]["b"] > tables[1]["t"] or tables[1]["b"] > tables[0]["t"], tables)

    def test_a_sentence_about_a_figure_is_never_a_caption(self):
        document = self.documents["chart-tables"]
        captions = [t["text"] for t in texts_by_label(document, "caption")]
        self.assertEqual(sorted(squeezed(c) for c in captions),
                         sorted(squeezed(f["caption"]) for f in self.expected["chart-tables"]["figures"]))
        body = squeezed(" ".join(t["text"] for t in document["texts"] if t["label"] == "text"))
        for reference in self.expected["chart-tables"]["references"]:
            self.assertIn(squeezed(reference["text"]), body)
        self.assertEqual([i for i in floating_items(document) if i[1] == 3], [])

    def test_framed_boxes_stay_text_and_the_real_table_keeps_its_columns(self):
        document = self.documents["framed-manual"]
        expected = self.expected["framed-manual"]
        assert_valid_docling(self, document)
        tables = document["tables"]
        self.assertEqual(len(tables), 1)
        self.assertEqual(table_rows(tables[0]), expected["figures"][0]["cells"])
        self.assertEqual(document["pictures"], [])
        texts = [t["text"] for t in document["texts"]]
        headings = [t["text"] for t in texts_by_label(document, "section_header")]
        for heading in expected["headings"]:
            title = heading["title"].split(" ", 1)[1]
            self.assertTrue(any(h.endswith(title) for h in headings), (title, headings))
        for paragraph in expected["paragraphs"]:
            self.assertEqual(texts.count(paragraph), 1, paragraph)
        # A listing or a note is one block of its own.
        for box in expected["boxes"]:
            if box["kind"] == "listing":
                self.assertIn("\n".join(box["lines"]), texts)
            else:
                self.assertIn(box["title"] + "\n" + box["text"], texts)
        # No line of the page stored twice, in texts or table cells.
        stored = squeezed("".join(texts) + "".join(c["text"] for t in tables for c in t["data"]["table_cells"]))
        pieces = [p for p in expected["paragraphs"]] + [c for row in expected["figures"][0]["cells"] for c in row]
        for box in expected["boxes"]:
            pieces += box.get("lines", []) + [box.get("text", "")]
        for piece in pieces:
            if len(piece) >= 12:  # long enough not to be a phrase of another line
                self.assertEqual(stored.count(squeezed(piece)), 1, piece)


@unittest.skipUnless(os.path.exists("/usr/share/tesseract-ocr/5/tessdata/jpn.traineddata"),
                     "needs Tesseract's Japanese model")
class ConvertScannedFiguresTests(unittest.TestCase):
    """A scan of pages typeset by TeX lists the pictures and tables its born-digital pages have."""

    def test_pictures_and_tables_of_the_scan_are_those_of_its_source(self):
        with tempfile.TemporaryDirectory() as folder:
            found = {}
            for name in ("scanned-figures-ja-born", "scanned-figures-ja"):
                result, document, _ = convert(os.path.join(folder, name), os.path.join(FIXTURES, name + ".pdf"),
                                              "--threads", "2")
                self.assertEqual(result.returncode, 0, result.stdout)
                assert_valid_docling(self, document)
                found[name] = floating_items(document)
        born, scanned = found["scanned-figures-ja-born"], found["scanned-figures-ja"]
        summary = [(k, p, c) for k, p, c, _ in scanned]
        self.assertEqual(sorted((k, p) for k, p, _, _ in scanned), sorted((k, p) for k, p, _, _ in born), summary)
        for kind, page, captions, item in born:
            # The scan's item of the same kind on the same page, the nearest to the born one.
            box = item["prov"][0]["bbox"]
            twin = min((s for s in scanned if s[0] == kind and s[1] == page),
                       key=lambda s: abs(s[3]["prov"][0]["bbox"]["t"] - box["t"]))
            other = twin[3]["prov"][0]["bbox"]
            for edge in ("l", "t", "r", "b"):
                self.assertLess(abs(other[edge] - box[edge]), 15, (kind, page, captions, edge))
            if kind == "table":
                self.assertEqual((twin[3]["data"]["num_rows"], twin[3]["data"]["num_cols"]),
                                 (item["data"]["num_rows"], item["data"]["num_cols"]))
            # A caption where recognition read its label ("図1" may lose its 図 to the scan).
            if captions and twin[2]:
                self.assertLessEqual(edit_distance(squeezed(twin[2][0]), squeezed(captions[0])),
                                     0.2 * len(squeezed(captions[0])), (twin[2], captions))
        self.assertGreaterEqual(sum(1 for s in scanned if s[2]), len([b for b in born if b[2]]) - 1, summary)


UNUSUAL = os.path.join(DATA, "unusual-pages")


def character_error_rate(found, source):
    """Edit distance over the source's length, spaces left out of both."""
    import Levenshtein
    found, source = squeezed(found), squeezed(source)
    return Levenshtein.distance(found, source) / max(len(source), 1)


class ConvertOutlinedTextTests(unittest.TestCase):
    """A born-digital page whose glyphs are all paths (paps + Ghostscript): read as a scan is."""

    PDF = os.path.join(UNUSUAL, "outlined-man-page.pdf")

    def test_the_outlined_page_is_recognised_and_its_lines_stored_as_texts(self):
        with open(os.path.join(UNUSUAL, "chsh-ja.txt"), encoding="utf-8") as handle:
            source = handle.read()
        with tempfile.TemporaryDirectory() as folder:
            result, document, metadata = convert(folder, self.PDF)
        self.assertEqual(result.returncode, 0, result.stdout)
        assert_valid_docling(self, document)
        self.assertEqual(metadata["ocr_pages"], [1])
        self.assertEqual(document["pictures"], [])
        stored = "".join(t["text"] for t in document["texts"])
        self.assertLessEqual(character_error_rate(stored, source), 0.02, stored)
        headings = [t["text"] for t in texts_by_label(document, "section_header")]
        self.assertIn("関連項目", headings)

    def test_the_lines_the_application_recognised_make_the_outlined_page(self):
        with tempfile.TemporaryDirectory() as folder:
            lines_file = os.path.join(folder, "recognised-lines.json")
            recognised_lines_file(lines_file, [{"page": 1, "lines": [
                line("名前", 0.1, 0.10, 0.2, 0.12),
                line("chsh - ログインシェルを変更する", 0.2, 0.13, 0.7, 0.15)]}])
            result, document, metadata = convert(folder, self.PDF, f"--recognised-lines={lines_file}")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(metadata["recognised_line_pages"], [1])
        # (The glyphs these two lines leave uncovered are ink the scan's picture search reads.)
        self.assertTrue(squeezed("".join(t["text"] for t in document["texts"])).startswith("名前chsh-ログイン"))


class ClippedDrawingsTests(unittest.TestCase):
    """Drawings painted inside a clip cover only the clip: a code block's page-size background."""

    def test_a_code_blocks_clipped_background_is_no_figure_and_its_lines_stay_text(self):
        with tempfile.TemporaryDirectory() as folder:
            result, document, _ = convert(folder, os.path.join(UNUSUAL, "code-and-tables.pdf"))
        self.assertEqual(result.returncode, 0, result.stdout)
        assert_valid_docling(self, document)
        self.assertEqual(document["pictures"], [])
        body = [t["text"] for t in document["texts"] if t["parent"]["$ref"] == "#/body"]
        for code in ("$ chsh -s /bin/bash", "$ grep bash /etc/shells", "/usr/bin/bash"):
            self.assertIn(code, body)

    def test_drawing_boxes_are_cut_to_their_clips(self):
        import fitz
        sys.path.insert(0, os.path.dirname(SCRIPT))
        from tomelet_local.layout import page_drawings

        document = fitz.open()
        page = document.new_page(width=400, height=600)
        # A page-size grey fill inside a clip of 200 x 50, a fill clipped away wholly, a rule
        # unclipped, and a form drawing a fill clipped by the form's own box.
        form = document.get_new_xref()
        document.update_object(form, "<< /Type /XObject /Subtype /Form /BBox [0 0 30 30] "
                                     "/Matrix [1 0 0 1 300 100] /Resources << >> >>")
        document.update_stream(form, b"0 0 1 rg 0 0 100 100 re f")
        document.xref_set_key(page.xref, "Resources", f"<< /XObject << /F0 {form} 0 R >> >>")
        content = document.get_new_xref()
        document.update_object(content, "<< >>")
        document.update_stream(content, b"q 50 450 200 50 re W n 0.93 g 0 0 400 600 re f Q "
                                        b"q 0 0 10 10 re W n 0 g 100 100 50 50 re f Q "
                                        b"0 g 20 20 300 1 re f q /F0 Do Q")
        document.xref_set_key(page.xref, "Contents", f"{content} 0 R")
        boxes = [[round(v) for v in d["rect"]] for d in page_drawings(document[0])]
        self.assertEqual(boxes, [[50, 100, 250, 150], [20, 579, 320, 580], [300, 470, 330, 500]])


def tesseract_text(png, languages):
    """What the Tesseract program alone reads on an image, as the script runs it."""
    environment = dict(os.environ, OMP_THREAD_LIMIT="1")
    return subprocess.run(["tesseract", png, "stdout", "-l", languages, "--psm", "3"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True, check=True, env=environment).stdout


def split_spreads(folder, pdf):
    """Runs `split-spreads` into a new folder in `folder`: (result, page map or None, path of the new PDF)."""
    folder = tempfile.mkdtemp(dir=folder)
    output, metadata = os.path.join(folder, "pages.pdf"), os.path.join(folder, "spreads.json")
    result = run_script("split-spreads", "--input", pdf, "--output", output, "--metadata", metadata)
    if not os.path.exists(metadata):
        return result, None, output
    with open(metadata, encoding="utf-8") as handle:
        return result, json.load(handle)["pages"], output


class ConvertRecognitionLayerTests(unittest.TestCase):
    """A scan under a recognition program's invisible text layer is laid out from its image, as
    the application reads it, not from the layer."""

    def test_the_invisible_layer_of_wrong_words_is_not_stored_and_the_scan_is_recognised(self):
        with open(os.path.join(FIXTURES, "text-layers.json"), encoding="utf-8") as handle:
            wrong = json.load(handle)["wrong_layer"]
        with tempfile.TemporaryDirectory() as folder:
            # Page 2 of the fixture: the scan under an invisible layer of wrong words.
            result, document, metadata = convert(folder, os.path.join(FIXTURES, "scan-under-layers.pdf"))
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assertIn(2, metadata["ocr_pages"])
            stored = "".join(t["text"] for t in document["texts"] if t["prov"][0]["page_no"] == 2)
            self.assertFalse(any("\ue000" <= c <= "\uf8ff" for c in stored), stored)
            self.assertNotIn(squeezed(wrong), squeezed(stored))
            self.assertGreater(sum(1 for c in stored if "\u3040" <= c <= "\u9fff"), 100, stored)


class SplitSpreadsTests(unittest.TestCase):
    """Scans holding two facing pages an image become two pages in binding order."""

    # Without the application's lines the script reads each half itself, no worse than Tesseract
    # alone (told the image's resolution) on that half: stored against alone, horizontal
    # 0.012 / 0.012 and 0.054 / 0.054, vertical 0.060 / 0.073 and 0.053 / 0.055. Before, the
    # second horizontal page dropped two words read at confidence 0 inside a line (0.060), and
    # the vertical pages took characters of the running head into their columns and laid the
    # misread head out last (0.065 and 0.073). The application's own road is held to the engine
    # alone too (SpreadScanTest).

    def test_each_spread_becomes_its_two_pages_in_binding_order_read_as_tesseract_reads_each_half(self):
        import fitz

        with open(os.path.join(UNUSUAL, "spreads.json"), encoding="utf-8") as handle:
            expected = json.load(handle)
        for name, source in expected.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                result, pages, split = split_spreads(folder, os.path.join(UNUSUAL, name))
                self.assertEqual(result.returncode, 0, result.stdout)
                spread = fitz.open(os.path.join(UNUSUAL, name))
                width, height = spread[0].rect.width, spread[0].rect.height
                self.assertEqual([p["source_page"] for p in pages], [1, 1])
                lefts = [p["crop"][0] for p in pages]
                # A right-bound book reads its right page first.
                self.assertEqual(lefts[0] > lefts[1], source["right_bound"], pages)
                for page in pages:
                    self.assertAlmostEqual(page["crop"][2] - page["crop"][0], width / 2, delta=0.05 * width)
                halves = fitz.open(split)
                self.assertEqual(halves.page_count, 2)
                self.assertEqual(halves[0].get_images()[0][0], halves[1].get_images()[0][0])
                result, document, metadata = convert(folder, split)
                self.assertEqual(result.returncode, 0, result.stdout)
                assert_valid_docling(self, document)
                self.assertEqual(metadata["ocr_pages"], [1, 2])
                for number, (page, printed) in enumerate(zip(pages, source["pages"]), 1):
                    stored = "".join(t["text"] for t in document["texts"] if t["prov"][0]["page_no"] == number)
                    png = os.path.join(folder, f"half-{number}.png")
                    half = spread[0].get_pixmap(matrix=fitz.Matrix(300 / 72, 300 / 72), clip=fitz.Rect(page["crop"]),
                                                colorspace=fitz.csGRAY)
                    half.set_dpi(300, 300)
                    half.save(png)
                    alone = tesseract_text(png, "jpn_vert" if source["right_bound"] else "jpn")
                    own, engine = character_error_rate(stored, printed), character_error_rate(alone, printed)
                    self.assertLessEqual(own, engine, (number, f"stored {own:.4f}, Tesseract alone {engine:.4f}", stored))

    def test_a_spread_scan_with_a_recognition_layer_is_split_and_each_half_keeps_its_own_words(self):
        import fitz

        with open(os.path.join(UNUSUAL, "spreads.json"), encoding="utf-8") as handle:
            printed = json.load(handle)["spread-horizontal.pdf"]["pages"]
        pdf = os.path.join(UNUSUAL, "spread-with-text-layer.pdf")
        with tempfile.TemporaryDirectory() as folder:
            result, pages, split = split_spreads(folder, pdf)
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assertIsNotNone(pages, result.stdout)
            self.assertEqual([p["source_page"] for p in pages], [1, 1])
            self.assertLess(pages[0]["crop"][0], pages[1]["crop"][0])
            halves = fitz.open(split)
            self.assertEqual(halves[0].get_images()[0][0], halves[1].get_images()[0][0])
            for number, page in enumerate(halves):
                # Read without clipping to the half: none of the other half's words is left.
                layer = page.get_text("text", clip=fitz.INFINITE_RECT())
                self.assertEqual({s["type"] for s in page.get_texttrace()}, {3}, number)
                self.assertLess(character_error_rate(layer, printed[number]), 0.3, (number, layer))
                self.assertGreater(character_error_rate(layer, printed[1 - number]), 0.8, (number, layer))

    def test_a_wide_page_that_is_no_spread_is_left_whole(self):
        import random

        def words(draw, left, right, top, bottom, seed):
            rng = random.Random(seed)
            for y in range(top, bottom, 22):
                x = left
                while x < right:
                    width = rng.randint(20, 60)
                    draw.rectangle([x, y, min(x + width, right), y + 9], fill=0)
                    x += width + 8

        def table(draw, index):
            # Rules and rows of cells run across the whole landscape page.
            for y in range(80, 620, 40):
                draw.line([60, y, 940, y], fill=0, width=2)
            for x in (60, 300, 520, 740, 940):
                draw.line([x, 80, x, 600], fill=0, width=2)
            for y in range(95, 600, 40):
                for left, right in ((70, 290), (310, 510), (530, 730), (750, 930)):
                    words(draw, left, right, y, y + 10, y + left)

        def two_columns(draw, index):
            # One wide page set in two columns: their gap is a column gap, not two margins.
            words(draw, 60, 485, 80, 640, 1)
            words(draw, 515, 940, 80, 640, 2)

        def slide(draw, index):
            # A 16:9 slide with two blocks of text: its halves are no book page's shape.
            words(draw, 60, 440, 60, 500, 1)
            words(draw, 560, 940, 60, 500, 2)

        with tempfile.TemporaryDirectory() as folder:
            for name, draw, size in (("table", table, (842, 595)), ("columns", two_columns, (842, 595)),
                                     ("slide", slide, (960, 540))):
                pdf = os.path.join(folder, name + ".pdf")
                image_pdf(pdf, 1, size[0], size[1], draw)
                result, pages, split = split_spreads(folder, pdf)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertIsNone(pages, name)
                self.assertFalse(os.path.exists(split), name)
            # Two blocks of text with margins between them are a spread.
            pdf = os.path.join(folder, "spread.pdf")
            image_pdf(pdf, 1, 842, 595, lambda draw, index: (words(draw, 60, 440, 80, 640, 1),
                                                              words(draw, 560, 940, 80, 640, 2)))
            result, pages, _ = split_spreads(folder, pdf)
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assertEqual(len(pages), 2)
            # A scan of single pages, and a born-digital book, are left as they are.
            for pdf in (os.path.join(FIXTURES, "scanned-horizontal-ja.pdf"), os.path.join(FIXTURES, "text-book-ja.pdf")):
                result, pages, _ = split_spreads(folder, pdf)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertIsNone(pages, pdf)


class PictureClusterTests(unittest.TestCase):
    """The grid clustering of a page's drawings gives the regions of the plain loop it replaced."""

    @staticmethod
    def plain_clusters(shapes):
        """The former loop: every shape against every region until nothing changes."""
        from tomelet_local.layout import intersects, union

        clusters = [list(box) for box, solid in shapes if solid]
        changed = True
        while changed:
            changed = False
            for box, _ in shapes:
                for cluster in clusters:
                    if intersects(cluster, box, 1.0) and not all(
                            cluster[i] <= box[i] if i < 2 else cluster[i] >= box[i] for i in range(4)):
                        cluster[:] = union([cluster, box])
                        changed = True
            combined = []
            for cluster in clusters:
                for other in combined:
                    if intersects(other, cluster, 1.0):
                        other[:] = union([other, cluster])
                        changed = True
                        break
                else:
                    combined.append(cluster)
            clusters = combined
        return clusters

    def test_the_same_regions_as_the_plain_loop(self):
        import random

        sys.path.insert(0, os.path.dirname(SCRIPT))
        from tomelet_local.layout import cluster_shapes

        generator = random.Random(5)
        for case in range(60):
            shapes = []
            for _ in range(generator.randint(1, 120)):
                x, y = generator.uniform(0, 400), generator.uniform(0, 400)
                if generator.random() < 0.3:  # a rule: thin, joins regions but starts none
                    box = [x, y, x + generator.uniform(5, 80), y + 0.5]
                else:
                    box = [x, y, x + generator.uniform(2, 30), y + generator.uniform(2, 30)]
                shapes.append((box, box[2] - box[0] >= 2 and box[3] - box[1] >= 2))
            with self.subTest(case=case):
                self.assertEqual(cluster_shapes(shapes), self.plain_clusters(shapes))


class ScanHeadingRuleTests(unittest.TestCase):
    """The heading rules of recognised pages on lines made up for them."""

    def test_a_numbered_line_with_space_above_is_a_heading_unless_it_has_no_height(self):
        import fitz

        sys.path.insert(0, os.path.dirname(SCRIPT))
        from tomelet_local.layout import Line
        from tomelet_local.scanheadings import mark_headings

        document = fitz.open()
        page = document.new_page(width=595, height=842)
        for top, bottom, want in ((300, 312, "section_header"), (306, 306, "text"), (306, 306.5, "text")):
            with self.subTest(height=bottom - top):
                lines = [Line("本文の一行目はここで右端まで続いている", [60, 100 + 20 * i, 530, 112 + 20 * i],
                              None, False, False, "ocr") for i in range(6)]
                lines.append(Line("2.8 設定の確認", [60, top, 200, bottom], None, False, False, "ocr"))
                lines += [Line("見出しの下の本文も右端まで続いている行", [60, 330 + 20 * i, 530, 342 + 20 * i],
                               None, False, False, "ocr") for i in range(3)]
                mark_headings(page, lines)
                self.assertEqual(lines[6].label, want)
                self.assertEqual([l.label for l in lines if l is not lines[6]], ["text"] * 9)


class ScanFurnitureRuleTests(unittest.TestCase):
    """Running heads and feet of recognised pages. The recognised-lines files are what the
    application's page workers recognised on grey 300 dpi scans (σ 6 noise, JPEG 80, turned
    0.25-0.6°) of three A5 pages (tests/data/scans/running-heads/README.md): before, the first
    body line under the running head (told by its position, or by the footnote's mark it ends
    with, taken for a folio) and a paragraph's last line at the head of its page were stored as
    running heads, out of the text and before it."""

    def setUp(self):
        sys.path.insert(0, os.path.dirname(SCRIPT))

    def labelled(self, lines, height=595.3):
        from tomelet_local.layout import ocr_blocks

        return [(b.label, b.text) for b in ocr_blocks(lines, 1, height)]

    def test_only_the_outermost_line_of_the_head_or_foot_band_is_furniture(self):
        from tomelet_local.recognised import page_lines, read_recognised_lines
        from tomelet_local.scanheadings import mark_running_heads

        folder = os.path.join(DATA, "scans", "running-heads")
        cases = (
            ("guide-p13-recognised-lines.json", ["第1章まずは正攻法で始めよう 13"], "めるからです。"),
            ("guide-p24-recognised-lines.json", ["第2章はじめの一歩", "24"], "字以上で、英数字で始まり"),
            ("handbook-p3-recognised-lines.json", [], "年に一度、家族で集合場所まで歩いてみると、道の危ない所や、かかる時間が分かります。"),
        )
        for name, heads, first in cases:
            with self.subTest(page=name):
                entries = read_recognised_lines(os.path.join(folder, name))[1]
                lines = page_lines(entries, 419.5, 595.3)
                mark_running_heads([(595.3, lines)])
                blocks = self.labelled(lines)
                self.assertEqual([text for label, text in blocks if label == "page_header"], heads)
                texts = [text for label, text in blocks if label == "text"]
                self.assertTrue(texts[0].startswith(first), texts[0])

    def test_a_head_or_foot_standing_apart_stays_furniture_and_a_footnote_over_the_foot_is_text(self):
        from tomelet_local.layout import Line
        from tomelet_local.recognised import assign_paragraphs

        def line(text, top, left=40.0, right=380.0):
            return Line(text, [left, top, right, top + 10.0], 10.0, False, False, "tesseract")

        body = [line("本文の行は右端まで続いているのでここは段落の中の一行である", 80.0 + 16 * i) for i in range(20)]
        speck = line("・", 6.0, 200.0, 204.0)
        head = line("第2章 はじめの一歩 15", 30.0)
        footnote = line("5 あなたは変化に自らを適合させる必要があります。", 536.0)
        foot = line("Debian 新メンテナーガイド", 566.0, 150.0, 270.0)
        lines = [speck, head, *body, footnote, foot]
        assign_paragraphs(lines)
        blocks = self.labelled(lines)
        self.assertIn(("page_header", head.text), blocks)
        self.assertIn(("page_footer", foot.text), blocks)
        self.assertIn(("text", footnote.text), blocks)


class ConvertScannedStructureTests(unittest.TestCase):
    """The colour scan (200 dpi, yellowed paper, the gutter's shadow, the next page showing
    through) of the browser-printed manual with captioned screenshots, pages 1 and 2
    (tests/data/scans/structure): its title, headings and pictures as its born-digital copy
    gives them. Measured when written: 3 of its 3 captioned screenshots found (none before: the
    shadow along the binding joined them into one page-wide region), the title in large type a
    title (before: a running head or plain text)."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        result, cls.document, _ = convert(cls.folder.name, os.path.join(DATA, "scans", "structure", "shots-colour200.pdf"),
                                          "--threads", "2")
        assert result.returncode == 0, result.stdout
        with open(os.path.join(DATA, "printed", "chromium-shots", "expected.json"), encoding="utf-8") as handle:
            cls.expected = json.load(handle)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_the_captioned_screenshots_are_pictures_with_their_captions(self):
        pictures = [(page, [squeezed(c) for c in captions]) for kind, page, captions, _ in floating_items(self.document)
                    if kind == "picture"]
        wanted = [squeezed(f["caption"]) for f in self.expected["figures"] if f["kind"] == "figure"]
        found = [c for c in wanted if any(any(edit_distance(c, got[:len(c)]) <= len(c) / 5 for got in captions)
                                          for _, captions in pictures)]
        self.assertEqual(found, wanted, pictures)
        # Nothing else is a picture: not the paper where the next page shows through, nor the
        # shadow along the binding.
        self.assertEqual(len(pictures), len(wanted), pictures)

    def test_the_title_in_large_type_is_the_title_and_the_screenshots_lines_are_no_headings(self):
        titles = [(t["prov"][0]["page_no"], squeezed(t["text"])) for t in texts_by_label(self.document, "title")]
        self.assertEqual(titles, [(1, squeezed(self.expected["title"]))])
        # Every heading is one of the source's: none read off a screenshot.
        headings = [squeezed(t["text"]) for t in texts_by_label(self.document, "section_header")]
        wanted = [squeezed(e["title"]) for e in self.expected["outline"][1:]]
        self.assertTrue(headings, headings)
        self.assertEqual([h for h in headings if not any(edit_distance(h, w) <= len(w) / 5 for w in wanted)], [])


class ScannedVerticalPageTests(unittest.TestCase):
    """Pages of the vertical novel's scan laid out from the lines the application recognised."""

    def test_the_heading_columns_of_a_vertical_chapters_opening_are_sections(self):
        # Page 2 of the vertical novel's scan (the first chapter's opening) as the application
        # recognised it: the chapter's title, set larger, and its first section's number and
        # title, each a short column of its own set apart; no heading was told before.
        lines = [
                 line("第一章吾輩はである(承前)", 0.702, 0.168, 0.773, 0.696, True),
                 line("1黒との交際", 0.513, 0.247, 0.562, 0.421, True),
                 line("彼は大に肝疹に障った様子で、寒竹をそいだような耳をしきりとぴく付かせてあららか", 0.436, 0.152, 0.474, 0.867, True),
                 line("に立ち去った。和吾輩が車屋の黒と知己になったのはこれからである。", 0.391, 0.135, 0.426, 0.691, True),
                 line("その後吾輩は度々黒と鐘逝する。好逝する毎に彼は車屋相当の気上を吐く。先に吾輩が", 0.346, 0.153, 0.385, 0.867, True),
                 line("耳にしたという不人徳事件も実は黒からち聞いたのである。", 0.299, 0.134, 0.336, 0.581, True),
                 line("或る日例のごとく吾輩と黒は暖かい茶畠の中で寝転びながらいろいろ雑談をしている", 0.260, 0.152, 0.305, 0.868, True),
                 line("と、彼はいつもの自慢話しをさも新しそうに繰り返したあとで、和吾輩に向。て下のごとく", 0.205, 0.136, 0.251, 0.869, True),
                 line("質問した。「御めえは今までに風を何匹とった事がある」智識は黒よりも余程発達してい", 0.168, 0.135, 0.207, 0.867, True),
                 line("るつもりだが腕力と勇気とに至っては到底黒の比較にはならないと覚悟はしていたもの", 0.123, 0.138, 0.161, 0.868, True),
        ]
        with tempfile.TemporaryDirectory() as folder:
            lines_file = os.path.join(folder, "recognised-lines.json")
            recognised_lines_file(lines_file, [{"page": 1, "lines": []}, {"page": 2, "lines": lines},
                                               {"page": 3, "lines": []}])
            result, document, _ = convert(folder, os.path.join(DATA, "scans", "vertical-novel", "vertical-novel-scan.pdf"),
                                          f"--recognised-lines={lines_file}")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual([t["text"] for t in texts_by_label(document, "section_header")],
                         ["第一章吾輩はである(承前)", "1 黒との交際"])
        # The paragraphs' short last columns are none.
        self.assertIn("耳にしたという不人徳事件も実は黒からち聞いたのである。",
                      "".join(t["text"] for t in texts_by_label(document, "text")))

    def test_chapter_heads_set_a_size_up_are_sections_though_their_boxes_are_no_wider(self):
        # The openings of chapters 一 and 三 of a browser-printed vertical story
        # (tests/data/scans/vertical-story: heads in 15 pt gothic over an 11 pt body) as the
        # application recognised them on their colour 200 dpi scan. The engine's boxes spread past
        # the columns' characters, the body's more than the heads': the heads' boxes stood no wider
        # than the body columns' (0.034 and 0.043 of the page against 0.041–0.050), and without a
        # space after their numbers (一春の水) nothing told them; both were stored as text. Their
        # type, measured on the page image, stands 1.4–1.5 times the body's.
        chapter_1 = [
            line("一春の水", 0.861, 0.090, 0.895, 0.186, True),
            line("川べりの古い家に越してきたのは、三月の終わりであった。土手の桜はまだ固い礁で、朝の川面に", 0.761, 0.100, 0.811, 0.910, True),
            line("は自い調がかかっていた。家は祖母が若いころに建てたもので、縁側の板はところどころ反り、歩く", 0.712, 0.080, 0.755, 0.909, True),
            line("たびに小さく鳴った。", 0.670, 0.079, 0.718, 0.248, True),
            line("母は荷物をほどく手を止めて、しばらく庭を眺めていた。雑草の間から、去年の秋に誰かが植えた", 0.617, 0.098, 0.661, 0.906, True),
            line("らしい水仙が、黄色い花を三つほど開いていた。「おばあちゃんの植えたのが、まだ残っているのね」", 0.572, 0.078, 0.614, 0.906, True),
            line("と母は言った。私は返事をせずに、川の音を聞いていた。", 0.523, 0.078, 0.569, 0.543, True),
            line("その晩、雨が降った。屋根を打つ音は町の家で聞くのとはまるで違い、低く太い響きで、どこか遠", 0.478, 0.097, 0.519, 0.906, True),
            line("い所から押し寄せてくるように思われた。私は布団の中で目を開けたまま、水かさの増していく川の", 0.430, 0.079, 0.473, 0.905, True),
            line("ことを考えた。", 0.393, 0.079, 0.425, 0.190, True),
            line("翌朝、川は茶色く濁って、ふだんの倍ほどの幅になっていた。土手の下の畑はすっかり水をかぶ", 0.337, 0.095, 0.378, 0.887, True),
            line("り流れてきた和枝や板切れが、杭に引っかかってゆらゆらと揺れていた。近所の人たちが何人も土手", 0.290, 0.076, 0.331, 0.905, True),
            line("に上がって、黙って水を見ていた。", 0.245, 0.076, 0.289, 0.356, True),
        ]
        chapter_3 = [
            line("三夏の終わり", 0.842, 0.077, 0.885, 0.230, True),
            line("夏が来ると、川は子どもたちの遊び場になった。朝から晩まで、浅瀬で魚を追ったり、石を投げて", 0.760, 0.094, 0.804, 0.904, True),
            line("水切りを競ったりする声が、家の中まで聞こえてきた。私も何度か誘われて、膝まで水につかって小", 0.713, 0.076, 0.756, 0.906, True),
            line("さな魚をすくった。", 0.662, 0.075, 0.697, 0.226, True),
            line("八月の終わりに、母が祖母の古い算短の奥から、一冊の帳面を見つけた。表紙は色あせていたが、", 0.619, 0.096, 0.662, 0.894, True),
            line("中には細かい字で、その日の天気と川の様子と、市場で売れた野菜の値段が、何年にもわたって書き", 0.573, 0.077, 0.614, 0.905, True),
            line("つけてあった。", 0.521, 0.080, 0.555, 0.192, True),
            line("ところどころに、短い歌のようなものも書いてあった。私はそれを声に出して読んでみた。川の音", 0.480, 0.097, 0.519, 0.908, True),
            line("にまぎれて、自分の声がどこか知らない人の声のように聞こえた。", 0.430, 0.079, 0.469, 0.616, True),
        ]
        with tempfile.TemporaryDirectory() as folder:
            lines_file = os.path.join(folder, "recognised-lines.json")
            recognised_lines_file(lines_file, [{"page": 1, "lines": chapter_1}, {"page": 2, "lines": chapter_3}])
            result, document, _ = convert(folder, os.path.join(DATA, "scans", "vertical-story", "chapters-colour200.pdf"),
                                          f"--recognised-lines={lines_file}")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual([t["text"] for t in texts_by_label(document, "section_header")], ["一春の水", "三夏の終わり"])
        # The paragraphs' short last columns are none.
        body = "".join(t["text"] for t in texts_by_label(document, "text"))
        for last in ("たびに小さく鳴った。", "ことを考えた。", "さな魚をすくった。", "つけてあった。"):
            self.assertIn(last, body)

    def test_a_vertical_title_pages_opening_column_is_its_title(self):
        # Title pages as the application recognised them on their grey scans. Before, neither had
        # a title, and the book took its file's name:
        # - the browser-printed one (tests/data/scans/vertical-title): the title's column, the
        #   publisher's, and the horizontal engine's reading of the author's column as "日。" and
        #   "激"; that stray stop made the page one of sentences, no title page;
        # - the upLaTeX novel's (tests/data/scans/vertical-novel, born page 1 scanned alone): its
        #   title set \Large over the author's \large reads only 1.22 times as wide.
        cases = [
            ("a stray stop beside it", [line("猫・草枕・初恋(抄)", 0.691, 0.206, 0.821, 0.739, True),
                                        line("青空書房", 0.338, 0.558, 0.369, 0.649, True),
                                        line("日。", 0.586, 0.443, 0.757, 0.468),
                                        line("激", 0.581, 0.480, 0.618, 0.506)], "猫・草枕・初恋(抄)"),
            ("a size up from the author's", [line("激石小品抄車屋の黒と春の山路", 0.484, 0.266, 0.544, 0.735, True),
                                             line("夏目滞石", 0.390, 0.450, 0.440, 0.552, True)],
             "激石小品抄車屋の黒と春の山路"),
        ]
        for what, lines, title in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                lines_file = os.path.join(folder, "recognised-lines.json")
                recognised_lines_file(lines_file, [{"page": 1, "lines": lines}])
                result, document, _ = convert(folder, os.path.join(DATA, "scans", "vertical-title", "title-scan.pdf"),
                                              f"--recognised-lines={lines_file}")
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertEqual([t["text"] for t in texts_by_label(document, "title")], [title])
                self.assertEqual(document["pictures"], [])

    def test_the_leader_dots_of_a_vertical_contents_page_are_no_picture(self):
        # The vertical novel's contents page as the application recognised it on its scan
        # (tests/data/scans/vertical-novel, page 1): the heading, one garbled entry and a page
        # number; its columns of leader dots were left unread, and their ink was taken for a
        # picture (listed as a figure the page doesn't have).
        lines = [line("目次", 0.724, 0.173, 0.773, 0.242, True),
                 line("車屋の上黒のるの和人..吉", 0.442, 0.153, 0.478, 0.525, True),
                 line("6", 0.485, 0.860, 0.503, 0.867)]
        with tempfile.TemporaryDirectory() as folder:
            lines_file = os.path.join(folder, "recognised-lines.json")
            recognised_lines_file(lines_file, [{"page": 1, "lines": lines}, {"page": 2, "lines": []},
                                               {"page": 3, "lines": []}])
            result, document, _ = convert(folder, os.path.join(DATA, "scans", "vertical-novel", "vertical-novel-scan.pdf"),
                                          f"--recognised-lines={lines_file}")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(document["pictures"], [])
        self.assertIn("目次", [t["text"] for t in document["texts"]])


def drawn_lines_pdf(path, pages, width=420, height=595):
    """An image-only PDF whose pages show `pages` (lists of (text, box as page fractions, dark
    ground)) drawn in IPAex Gothic at 200 dpi: what the handed-over lines say is on the page
    image too, for the rules that measure ink. A line on a dark ground is drawn light on black,
    as a terminal's screenshot shows it."""
    from PIL import ImageFont

    font_file = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf"
    scale = 1000 / width

    def draw(canvas, index):
        for text, box, dark in pages[index]:
            x0, y0, x1, y1 = (box[0] * 1000, box[1] * 1000 * height / width, box[2] * 1000,
                              box[3] * 1000 * height / width)
            if dark:  # the screenshot's ground reaches well past its line
                canvas.rectangle([x0 - 40, y0 - 8, x1 + 120, y1 + 8], fill=20)
            font = ImageFont.truetype(font_file, max(int((y1 - y0) * 0.9), 8))
            canvas.text((x0, y0), text, font=font, fill=235 if dark else 0)
    del scale
    image_pdf(path, len(pages), width, height, draw)


class ScannedHeadingFaultTests(unittest.TestCase):
    """Lines the application recognised on scans of manuals that the heading rules took for
    sections: a recto's running head with its folio, the text of a terminal screenshot (light on
    black, read as very heavy type) and a diagram drawn in characters. Each page also holds a real
    heading, which must stay one."""

    BODY = "本文の行はここで右端まで続いていて、句読点のある文になる"

    def page(self, head, heading, extra):
        lines = [(head, [0.10, 0.04, 0.90, 0.065], False), (heading, [0.10, 0.14, 0.40, 0.17], False)]
        lines += [(self.BODY, [0.10, 0.20 + 0.035 * i, 0.90, 0.225 + 0.035 * i], False) for i in range(6)]
        lines += extra
        lines += [(self.BODY, [0.10, 0.62 + 0.035 * i, 0.90, 0.645 + 0.035 * i], False) for i in range(6)]
        return lines

    def test_running_heads_screenshot_text_and_diagrams_are_no_headings(self):
        pages = [
            # The recto running heads as recognised on the manual's scan, folios 99 and 101.
            self.page("7.2. 品質維持の努力 99", "7.3 試験の方法", []),
            self.page("7.2. 品質維持の努力 101", "7.4 結果の確かめ方",
                      [("Configure.ac ---+-> autoreconf", [0.10, 0.46, 0.62, 0.495], False)]),
        ]
        with tempfile.TemporaryDirectory() as folder:
            pdf = os.path.join(folder, "manual.pdf")
            drawn_lines_pdf(pdf, pages)
            lines_file = os.path.join(folder, "recognised-lines.json")
            recognised_lines_file(lines_file, [{"page": i + 1, "lines": [line(t, *b) for t, b, _ in page]}
                                               for i, page in enumerate(pages)])
            result, document, _ = convert(folder, pdf, f"--recognised-lines={lines_file}")
        self.assertEqual(result.returncode, 0, result.stdout)
        headings = [(t["prov"][0]["page_no"], t["text"]) for t in texts_by_label(document, "section_header")]
        self.assertEqual(headings, [(1, "7.3 試験の方法"), (2, "7.4 結果の確かめ方")])
        self.assertEqual([(t["prov"][0]["page_no"], t["text"]) for t in texts_by_label(document, "page_header")],
                         [(1, "7.2. 品質維持の努力 99"), (2, "7.2. 品質維持の努力 101")])
        # The lines that are no headings are still stored as text.
        self.assertIn("autoreconf", "".join(t["text"] for t in document["texts"]))

    def test_lines_read_off_real_scans_are_no_headings(self):
        # The lines the application recognised on three pages of scans, and the pages
        # (tests/data/scans/scanned-headings/README.md): a footnote whose box took in the folio
        # below it (1.45 times the body's height) and the first kanji of a body line read apart as
        # a 7 pt wide, 21 pt tall speck ("さ尺") were sections before. The handbook's title page
        # is handed over as the application now hands it: without the unsure second reading of
        # the title's top half inside the title's box ("Ne くくく", which the application's floor
        # drops); its title is the title, its byline text and its headings the real ones. The
        # browser-printed manual's page 3 holds a heading, a caption and a table: its body was
        # measured by two lines beside the table, one taken a size up by the table's rule under
        # it, so the heading 4 返り値 was none; and the table's column of figures read across as
        # one line ("| の| DD", 5 pt wide and 47 pt tall) was the page's title.
        folder = os.path.join(DATA, "scans", "scanned-headings")
        cases = (
            ("handbook-grey-p1", ["第一章備えを始める", "1.1 家の中を見直す", "1.2 持ち出す物をそろえる"],
             ["わが家の防災手帳"], ["桜が丘三丁目町内会編"], {"Ne くくく"}),
            ("handbook-colour-p2", ["第二章情報を集める", "2.1 パソコンで確かめる", "2.2 家族の集合場所"],
             [], ["3班長の連絡先は"], set()),
            ("guide-grey-p11", ["1.4. 相談するには"], [], ["開の場で質問をすると"], set()),
            ("tables-grey-p3", ["4 返り値"], [], ["表 4.1 passwd の返り値", "再実行すること"], set()),
        )
        for name, headings, titles, kept, floored in cases:
            with self.subTest(page=name), tempfile.TemporaryDirectory() as work:
                with open(os.path.join(folder, name + "-recognised-lines.json"), encoding="utf-8") as handle:
                    pages = json.load(handle)["pages"]
                for page in pages:
                    page["lines"] = [l for l in page["lines"] if l["text"] not in floored]
                lines = os.path.join(work, "recognised-lines.json")
                recognised_lines_file(lines, pages)
                result, document, _ = convert(work, os.path.join(folder, name + ".pdf"), f"--recognised-lines={lines}",
                                              "--threads", "1")
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertEqual([t["text"] for t in texts_by_label(document, "section_header")], headings)
                self.assertEqual([t["text"] for t in texts_by_label(document, "title")], titles)
                stored = "".join(t["text"] for t in document["texts"])
                for text in kept:
                    self.assertIn(text, stored)

    def test_a_screenshots_line_is_no_heading_where_its_picture_was_not_found(self):
        # The colour scans' screenshots went unfound (their pictures joined the gutter's shadow),
        # and their lines, light type on black, read as the heaviest type of the page.
        import fitz

        sys.path.insert(0, os.path.dirname(SCRIPT))
        from tomelet_local.layout import Line
        from tomelet_local.scanheadings import mark_headings

        shot = ("ロロ、ヽ中 % ドンコ|太た ③ 回", [0.12, 0.46, 0.60, 0.49], True)
        drawn = self.page("本文の手引き", "7.3 試験の方法", [shot])
        with tempfile.TemporaryDirectory() as folder:
            pdf = os.path.join(folder, "page.pdf")
            drawn_lines_pdf(pdf, [drawn])
            document = fitz.open(pdf)
            page = document[0]
            lines = [Line(text, [box[0] * 420, box[1] * 595, box[2] * 420, box[3] * 595], None, False, False, "ocr")
                     for text, box, _ in drawn]
            mark_headings(page, lines)
        self.assertEqual([l.text for l in lines if l.label == "section_header"], ["7.3 試験の方法"])


    def test_numbered_headings_a_size_up_in_bold_are_headings_on_a_grey_scan(self):
        # Page 1 of the grey 300 dpi scan of the browser-printed manual with screenshots
        # (the corpus the build makes) as the application recognised it. Its 12 pt bold headings over
        # a 9.5 pt body measure only 1.10–1.21 of the body's ink and type on the noisy scan, short
        # of either measure alone: before, "1 はじめに" and "2 パスワードの変更" were text.
        lines = [line("端末でのパスワード変更", 0.092, 0.094, 0.507, 0.120),
                 line("1 はじめに", 0.094, 0.154, 0.227, 0.171),
                 line("1) この文書では passwd の使い方を画面の例で示す。", 0.093, 0.187, 0.665, 0.225),
                 line("2 パスワードの変更", 0.094, 0.246, 0.344, 0.265),
                 line("ユーザのパスワードを変更するには、端末で passwd を実行する。古いパスワ", 0.095, 0.281, 0.881, 0.299),
                 line("ードを尋ねられたら人入力する。", 0.095, 0.309, 0.394, 0.324),
                 line("2-1 passwd の実行", 0.123, 0.476, 0.306, 0.493),
                 line("新しいパスワードを 2 回入力する。2 回の入力が一致すれば、パスワードが変", 0.096, 0.507, 0.887, 0.525),
                 line("更される。", 0.097, 0.537, 0.193, 0.551),
                 line("図 2-2 新しいパスワードの入力", 0.099, 0.701, 0.398, 0.716),
                 line("3 状態の確認", 0.098, 0.744, 0.265, 0.762),
                 line("パスワードの状態は -S オプションで確認できる。出力の 2 番目のフィールドが", 0.099, 0.778, 0.903, 0.795),
                 line("パスワードの状態を表す。", 0.099, 0.806, 0.354, 0.821)]
        with tempfile.TemporaryDirectory() as folder:
            lines_file = os.path.join(folder, "recognised-lines.json")
            recognised_lines_file(lines_file, [{"page": 1, "lines": lines}])
            result, document, _ = convert(folder, os.path.join(SCAN_CORPUS, "corpus", "chromium-shots-grey300.pdf"),
                                          f"--recognised-lines={lines_file}")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual([t["text"] for t in texts_by_label(document, "section_header")],
                         ["1 はじめに", "2 パスワードの変更", "3 状態の確認"])
        self.assertEqual([t["text"] for t in texts_by_label(document, "title")], ["端末でのパスワード変更"])


class ScannedPictureFaultTests(unittest.TestCase):
    """Pictures and ruled tables of scans, on the bytes that showed each fault: a light screenshot
    that was no picture (its lines stored as body and headings), a body left unread on a page
    turned askew that was one picture, a title too large for recognition that was a picture, a
    table whose shaded header row was a picture, a table of a page turned askew cut in two, and
    a table whose cells stand only their padding apart read as two columns."""

    SCANS = os.path.join(DATA, "scans")

    def test_a_light_screenshot_is_a_picture_and_none_of_its_lines_is_body_or_heading(self):
        # Page 15 of the guide's colour scan (tests/data/scans/light-screenshot): white panes on a
        # light grey ground, captioned 図2. Its born page's picture, in bottom-left points.
        folder = os.path.join(self.SCANS, "light-screenshot")
        scan = os.path.join(folder, "guide-p15-colour200.pdf")
        born = {"l": 46, "t": 298, "r": 374, "b": 94}
        # As the application hands its lines over, and as the script reads the page alone.
        for options in ([f"--recognised-lines={os.path.join(folder, 'guide-p15-recognised-lines.json')}"], []):
            with self.subTest(options=options), tempfile.TemporaryDirectory() as work:
                result, document, _ = convert(work, scan, *options)
                self.assertEqual(result.returncode, 0, result.stdout)
                assert_valid_docling(self, document)
                pictures = [(item, captions) for kind, _, captions, item in floating_items(document) if kind == "picture"]
                self.assertEqual(len(pictures), 1, [p[0]["prov"] for p in pictures])
                item, captions = pictures[0]
                box = item["prov"][0]["bbox"]
                for edge in "ltrb":
                    self.assertLess(abs(box[edge] - born[edge]), 10, (edge, box))
                wanted = squeezed("図2 ブラウザーで表示した HTML 版の表紙")
                self.assertTrue(captions and edit_distance(squeezed(captions[0]), wanted) <= len(wanted) / 5, captions)
                headings = [squeezed(t["text"]) for t in texts_by_label(document, "section_header")]
                self.assertEqual(headings, ["2.2.プログラムの選定"])
                # Nothing read inside the screenshot is body text: it belongs to the picture.
                inside = [t["text"] for t in document["texts"] if t["parent"]["$ref"] == "#/body"
                          and box["l"] <= (t["prov"][0]["bbox"]["l"] + t["prov"][0]["bbox"]["r"]) / 2 <= box["r"]
                          and box["b"] <= (t["prov"][0]["bbox"]["t"] + t["prov"][0]["bbox"]["b"]) / 2 <= box["t"]]
                self.assertEqual(inside, [])
                self.assertIn("JosipRodin", "".join(squeezed(t["text"]) for t in document["texts"]
                                                     if t["parent"]["$ref"] == item["self_ref"]))

    def test_a_body_turned_askew_and_left_unread_is_no_picture(self):
        # The office page of tests/data/scans/office-colour200, turned 0.8°, read by the script
        # alone: most of its body reads as nothing, and the rows of its lines' ink climb into
        # each other across the body's width. Before, its body was one picture.
        with tempfile.TemporaryDirectory() as work:
            result, document, _ = convert(work, os.path.join(self.SCANS, "office-colour200", "office-scan-p1.pdf"))
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual([item["prov"] for item in document["pictures"]], [])

    def test_a_ruled_table_whose_cells_went_unread_is_a_table_and_no_picture(self):
        # As on the handbook's grey 300 dpi scan: recognition read the body but no line of the
        # ruled table under it, and the table's ink was a picture. Drawn here: two body lines and
        # a ruled table of two rows and four columns, the body's lines handed over alone.
        from PIL import ImageFont

        font = ImageFont.truetype("/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf", 24)
        body = ["避難のときに持ち出す物は、一つのリュックにまとめて玄関の近くに", "置きます。下の表は品目と数の目安です。"]
        rows = [["品目", "数の目安", "置き場所", "確かめる月"], ["飲み水", "九リットル", "台所の床下", "三月と九月"]]
        columns = [100, 330, 530, 730, 900]

        def draw(canvas, _):
            for i, text in enumerate(body):
                canvas.text((100, 200 + 45 * i), text, font=font, fill=0)
            for y in (320, 380, 440):
                canvas.line([(columns[0], y), (columns[-1], y)], fill=0, width=3)
            for x in columns:
                canvas.line([(x, 320), (x, 440)], fill=0, width=3)
            for r, row in enumerate(rows):
                for c, text in enumerate(row):
                    canvas.text((columns[c] + 14, 336 + 60 * r), text, font=font, fill=0)

        with tempfile.TemporaryDirectory() as work:
            pdf = os.path.join(work, "table.pdf")
            image_pdf(pdf, 1, 420, 595, draw)
            handed = os.path.join(work, "recognised-lines.json")
            height = 1000 * 595 / 420
            recognised_lines_file(handed, [{"page": 1, "lines": [
                line(text, 0.1, (200 + 45 * i) / height, 0.1 + 0.024 * len(text), (228 + 45 * i) / height)
                for i, text in enumerate(body)]}])
            result, document, _ = convert(work, pdf, f"--recognised-lines={handed}")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(document["pictures"], [])
        self.assertEqual(len(document["tables"]), 1, document["tables"])
        data = document["tables"][0]["data"]
        self.assertEqual((data["num_rows"], data["num_cols"]), (2, 4))
        cells = [squeezed(c["text"]) for c in data["table_cells"]]
        self.assertGreaterEqual(sum(1 for row in rows for text in row if text in cells), 6, cells)

    def test_a_ruled_table_with_a_shaded_header_row_is_one_table_and_no_picture(self):
        # Page 3 of the browser-printed manual's colour 200 dpi scan in the scan corpus
        # (tests/data/scans/shaded-table): table 4.1 under its heading, its header row shaded.
        # Its header row and the first row under it were a picture and the table began at the
        # second, as the rules over and under the shaded row were not found.
        folder = os.path.join(self.SCANS, "shaded-table")
        with tempfile.TemporaryDirectory() as work:
            result, document, _ = convert(work, os.path.join(folder, "tables-p3-colour200.pdf"),
                                          f"--recognised-lines={os.path.join(folder, 'tables-p3-recognised-lines.json')}")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual([item["prov"] for item in document["pictures"]], [])
        self.assertEqual(len(document["tables"]), 1, document["tables"])
        data = document["tables"][0]["data"]
        self.assertEqual((data["num_rows"], data["num_cols"]), (6, 2))
        cells = {(c["start_row_offset_idx"], c["start_col_offset_idx"]): squeezed(c["text"]) for c in data["table_cells"]}
        self.assertEqual([cells.get((row, 0)) for row in range(6)], ["値", "0", "1", "2", "3", "5"])
        self.assertEqual(cells.get((0, 1)), "意味")
        self.assertEqual(cells.get((1, 1)), "成功")
        captions = [c for kind, _, c, _ in floating_items(document) if kind == "table"]
        self.assertEqual([squeezed(c[0]) if c else None for c in captions], ["表4.1passwdの返り値"])

    def test_the_ruled_tables_of_a_page_scanned_askew_keep_all_their_rows(self):
        # The corpus's colour 200 dpi scan of the browser-printed manual's pages 2 and 3, turned
        # 0.8°, with the lines the application recognised (tests/data/scans/shaded-table): the
        # rules of table 3.1 drift 4.7 points from those of table 2.1 above it. Before, its
        # header and first row were one table, its last three rows another, and its second row
        # neither.
        folder = os.path.join(self.SCANS, "shaded-table")
        with tempfile.TemporaryDirectory() as work:
            result, document, _ = convert(work, os.path.join(SCAN_CORPUS, "corpus", "chromium-tables-colour200.pdf"),
                                          f"--recognised-lines={os.path.join(folder, 'tables-colour200-recognised-lines.json')}")
        self.assertEqual(result.returncode, 0, result.stdout)
        shapes = [(t["prov"][0]["page_no"], t["data"]["num_rows"], t["data"]["num_cols"]) for t in document["tables"]]
        # Table 2.1 from its header on (its first row is on the page before), 3.1 and 4.1.
        self.assertEqual(shapes, [(1, 4, 2), (1, 6, 3), (2, 6, 2)])
        self.assertEqual(document["pictures"], [])
        cells = {(c["start_row_offset_idx"], c["start_col_offset_idx"]): squeezed(c["text"])
                 for c in document["tables"][1]["data"]["table_cells"]}
        self.assertEqual([cells.get((row, 0)) for row in range(1, 6)], ["1", "2", "3", "4", "5"])

    def test_a_ruled_tables_cells_are_cut_at_its_rules_where_their_padding_is_narrow(self):
        # A browser-printed table whose cells fit their text, its first two columns underlined
        # links, scanned in the corpus's colour 200 dpi style (tests/data/scans/link-table), with
        # the lines the application recognised: each row one line, its cells only their padding
        # and a rule apart, the underlines making each line's box a third taller. Before, the
        # table had two columns ("V:2,.1:28 714状態表示のある端末の窓" one cell): its rows, cells
        # joined by "|", against the born rows' CER 0.090, 0.050 after. Tesseract alone reads each
        # row as the line handed over here.
        import Levenshtein

        folder = os.path.join(self.SCANS, "link-table")
        born = [["パッケージ", "人気度", "サイズ", "説明"], ["screen", "V:71, I:230", "1003", "端末を多重化する"],
                ["tmux", "V:43, I:146", "1180", "端末を多重化する (別実装)"], ["byobu", "V:2, I:28", "714", "状態表示のある端末の窓"],
                ["mc", "V:47, I:209", "1542", "二画面のファイル管理"], ["ncdu", "V:4, I:36", "99", "ディスクの使い方を見る"],
                ["htop", "V:90, I:270", "464", "動いているプロセスを見る"]]
        with tempfile.TemporaryDirectory() as work:
            result, document, _ = convert(work, os.path.join(folder, "links-colour200.pdf"),
                                          f"--recognised-lines={os.path.join(folder, 'links-colour200-recognised-lines.json')}")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(len(document["tables"]), 1, document["tables"])
        data = document["tables"][0]["data"]
        self.assertEqual((data["num_rows"], data["num_cols"]), (7, 4))
        cells = {(c["start_row_offset_idx"], c["start_col_offset_idx"]): squeezed(c["text"]) for c in data["table_cells"]}
        for row, texts in enumerate(born):
            for column, text in enumerate(texts):
                # Each cell as read, the engine's misreadings of the links' "I" and ":" aside.
                wanted = squeezed(text)
                self.assertLessEqual(Levenshtein.distance(cells.get((row, column), ""), wanted), max(2, len(wanted) // 4),
                                     (row, column, cells.get((row, column))))

    def test_a_title_too_large_for_recognition_is_the_title_and_the_page_within_the_engine_alone(self):
        # Page 1 of the handbook's colour 200 dpi scan with the lines the application recognised
        # (tests/data/scans/large-title): neither they nor Tesseract alone hold the 24-point title
        # or its byline. Measured when written, the stored page in its order against the born
        # text: CER 0.071 before (the title and byline a picture), 0.037 after; Tesseract alone
        # (-l jpn --psm 3 --dpi 200) 0.136.
        import fitz
        import Levenshtein

        folder = os.path.join(self.SCANS, "large-title")
        scan = os.path.join(folder, "handbook-p1-colour200.pdf")
        with open(os.path.join(folder, "expected.json"), encoding="utf-8") as handle:
            expected = json.load(handle)
        with tempfile.TemporaryDirectory() as work:
            lines = os.path.join(folder, "handbook-p1-recognised-lines.json")
            result, document, _ = convert(work, scan, f"--recognised-lines={lines}")
            self.assertEqual(result.returncode, 0, result.stdout)
            pdf = fitz.open(scan)
            image = os.path.join(work, "page.jpg")
            with open(image, "wb") as handle:
                handle.write(pdf.extract_image(pdf[0].get_images()[0][0])["image"])
            alone = subprocess.run(["tesseract", image, "-", "-l", "jpn", "--psm", "3", "--dpi", "200"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True).stdout
        self.assertEqual([t["text"] for t in texts_by_label(document, "title")], [expected["title"]])
        self.assertEqual(document["pictures"], [])
        # The stored page in the document's order: its texts, a table by its cells.
        stored = "".join(node["text"] if pointer.startswith("#/texts") else "".join(
            c["text"] for c in node["data"]["table_cells"]) for pointer, node, _ in walk(document)
            if pointer.startswith(("#/texts", "#/tables")))
        def rate(text):
            reference = squeezed(unicodedata.normalize("NFKC", expected["text"]))
            return Levenshtein.distance(squeezed(unicodedata.normalize("NFKC", text)), reference) / len(reference)
        self.assertLessEqual(rate(stored), rate(alone), (rate(stored), rate(alone)))


class RecognisedLinesTests(unittest.TestCase):
    """Scanned pages laid out from the lines the application recognised, instead of a second
    recognition."""

    def test_handed_lines_make_the_pages_and_unlisted_pages_are_recognised_here(self):
        # Page 1: a running head, two paragraphs (the first line indented, the last one short);
        # page 2: two vertical columns and a page number. Page 3 is left to the script.
        first = [line("身近な科学", 0.40, 0.05, 0.60, 0.07),
                 line("一つめの段落の最初の行で字下げがある", 0.14, 0.20, 0.90, 0.23),
                 line("一つめの段落の二行目は右端まで続く", 0.10, 0.24, 0.90, 0.27),
                 line("一つめの段落の終わり", 0.10, 0.28, 0.50, 0.31),
                 line("二つめの段落が始まる行で字下げがある", 0.14, 0.32, 0.90, 0.35),
                 line("二つめの段落の最後の行", 0.10, 0.36, 0.60, 0.39)]
        second = [line("右の列は縦に書かれた本文です", 0.80, 0.15, 0.84, 0.85, True),
                  line("左の列も縦に書かれています", 0.70, 0.15, 0.74, 0.60, True),
                  line("12", 0.48, 0.93, 0.52, 0.95)]
        # The script stops itself as it begins to wait, and the file comes only then: the
        # conversion certainly runs and waits for it, whatever the machine's speed.
        hold = ("import os, runpy, signal, sys\n"
                "def stop_at_wait(frame, event, arg):\n"
                "    if event == 'call' and frame.f_code.co_name == 'wait_for_file':\n"
                "        sys.setprofile(None)\n"
                "        told = os.environ['TOMELET_TEST_PID_FILE']\n"
                "        with open(told + '.part', 'w') as handle:\n"
                "            handle.write(str(os.getpid()))\n"
                "        os.replace(told + '.part', told)\n"
                "        os.kill(os.getpid(), signal.SIGSTOP)\n"
                "sys.argv = sys.argv[1:]\n"
                "sys.setprofile(stop_at_wait)\n"
                "runpy.run_path(sys.argv[0], run_name='__main__')\n")
        with tempfile.TemporaryDirectory() as folder:
            lines_file = os.path.join(folder, "recognised-lines.json")
            pid_file = os.path.join(folder, "pid")
            with open(os.path.join(folder, "hold.py"), "w", encoding="utf-8") as handle:
                handle.write(hold)
            result_box = {}

            def run():
                result = run_script("convert", "--input", os.path.join(FIXTURES, "scanned-horizontal-ja.pdf"),
                                    "--output", os.path.join(folder, "base.json"),
                                    "--metadata", os.path.join(folder, "conversion.json"),
                                    "--threads", "2", f"--recognised-lines={lines_file}",
                                    interpreter_options=(os.path.join(folder, "hold.py"),),
                                    environment=dict(os.environ, TOMELET_TEST_PID_FILE=pid_file))
                result_box["value"] = result
            import threading
            runner = threading.Thread(target=run)
            runner.start()
            try:
                # The limit only catches a hang.
                deadline = time.monotonic() + 120
                pid, held = process_state(pid_file)
                while held != "T" and runner.is_alive() and time.monotonic() < deadline:
                    time.sleep(0.01)
                    pid, held = process_state(pid_file)
                self.assertEqual(held, "T", "the conversion did not wait for the lines")
                recognised_lines_file(lines_file, [{"page": 1, "lines": first}, {"page": 2, "lines": second}])
            finally:
                if pid is not None:
                    os.kill(pid, signal.SIGCONT)
                runner.join(timeout=240)
            result = result_box["value"]
            self.assertEqual(result.returncode, 0, result.stdout)
            with open(os.path.join(folder, "base.json"), encoding="utf-8") as handle:
                document = json.load(handle)
            with open(os.path.join(folder, "conversion.json"), encoding="utf-8") as handle:
                metadata = json.load(handle)
        self.assertEqual(result.returncode, 0, result.stdout)
        assert_valid_docling(self, document)
        self.assertEqual(metadata["ocr_pages"], [1, 2, 3])
        self.assertEqual(metadata["recognised_line_pages"], [1, 2])

        def on_page(number, label):
            return [t for t in document["texts"] if t["label"] == label and t["prov"][0]["page_no"] == number]
        self.assertEqual([t["text"] for t in on_page(1, "page_header")], ["身近な科学"])
        paragraphs = [t["text"] for t in on_page(1, "text")]
        self.assertEqual(paragraphs, [
            "一つめの段落の最初の行で字下げがある一つめの段落の二行目は右端まで続く一つめの段落の終わり",
            "二つめの段落が始まる行で字下げがある二つめの段落の最後の行"])
        # Boxes in points from the page's top-left corner become Docling's bottom-left ones.
        page = document["pages"]["1"]["size"]
        bbox = on_page(1, "page_header")[0]["prov"][0]["bbox"]
        self.assertAlmostEqual(bbox["l"], 0.40 * page["width"], places=1)
        self.assertAlmostEqual(bbox["t"], (1 - 0.05) * page["height"], places=1)
        columns = on_page(2, "text")
        self.assertEqual("".join(t["text"] for t in columns), "右の列は縦に書かれた本文です左の列も縦に書かれています")
        self.assertTrue(all(t["meta"]["tomelet__source"]["writing_mode"] == "vertical" for t in columns))
        self.assertEqual([t["text"] for t in on_page(2, "page_footer")], ["12"])
        # Page 3 was recognised by the script itself.
        self.assertIn(PAGE_3_PHRASE, "".join(t["text"] for t in on_page(3, "text")))

    # A long scan's page: a heading of heavy type the layout reads again alone, three lines of
    # body type (striped: lighter ink), and on every other page a framed box or a toned picture.
    HEADING = line("第一章　はじめに", 0.10, 0.12, 0.40, 0.15)
    BODY = [line("本文の一行目は右端まで続いている行です", 0.10, 0.20 + 0.05 * i, 0.90, 0.23 + 0.05 * i)
            for i in range(3)]

    @classmethod
    def draw_long_scan_page(cls, canvas, index):
        width, height = 1000, round(1000 * 595 / 420)

        def pixels(entry):
            left, top, right, bottom = entry["box"]
            return left * width, top * height, right * width, bottom * height

        canvas.rectangle(pixels(cls.HEADING), fill=0)
        for entry in cls.BODY:
            left, top, right, bottom = pixels(entry)
            for x in range(int(left), int(right), 8):
                canvas.rectangle((x, top, x + 3, bottom), fill=0)
        if index % 4 == 1:
            canvas.rectangle((150, 700, 850, 1100), outline=0, width=3)
        elif index % 4 == 3:
            canvas.rectangle((200, 700, 800, 1100), fill=150)
            canvas.ellipse((300, 760, 700, 1040), fill=30)

    def long_scan(self, folder, pages, program_body):
        """A scan of `pages` such pages, its lines handed over, and a stand-in recognition program
        (for the headings read again) running `program_body`: (pdf, lines file, environment)."""
        pdf = os.path.join(folder, "long.pdf")
        image_pdf(pdf, pages, 420, 595, self.draw_long_scan_page)
        unsure = dict(self.HEADING, confidence=0.5)
        lines_file = os.path.join(folder, "lines.json")
        recognised_lines_file(lines_file, [{"page": n, "lines": [unsure] + self.BODY} for n in range(1, pages + 1)])
        program = os.path.join(folder, "tesseract")
        with open(program, "w", encoding="utf-8") as handle:
            handle.write("#!/bin/sh\n" + program_body)
        os.chmod(program, 0o755)
        return pdf, lines_file, dict(os.environ, TOMELET_TESSERACT_PATH=program)

    def test_a_long_scan_laid_out_by_several_processes_reads_as_laid_out_by_one(self):
        with tempfile.TemporaryDirectory() as folder:
            readers = os.path.join(folder, "readers")
            answer = (f"echo $PPID >> '{readers}'\ncat > /dev/null\n"
                      "printf 'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\t"
                      "left\\ttop\\twidth\\theight\\tconf\\ttext\\n'\n"
                      "printf '5\\t1\\t1\\t1\\t1\\t1\\t10\\t10\\t300\\t40\\t96\\t第一章はじめに\\n'\n")
            pdf, lines_file, environment = self.long_scan(folder, 12, answer)
            documents, processes = {}, {}
            for threads in ("1", "4"):
                out = os.path.join(folder, "threads-" + threads)
                result, documents[threads], metadata = convert(out, pdf, "--threads", threads,
                                                               f"--recognised-lines={lines_file}",
                                                               environment=environment)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertEqual(metadata["recognised_line_pages"], list(range(1, 13)))
                # Which processes read the pages' headings again.
                with open(readers, encoding="utf-8") as handle:
                    processes[threads] = set(handle.read().split())
                os.unlink(readers)
        self.assertEqual(len(processes["1"]), 1)
        self.assertGreater(len(processes["4"]), 1)
        self.assertEqual(documents["4"], documents["1"])
        self.assertEqual(len(documents["1"]["pictures"]), 3)

    def test_an_ended_conversion_leaves_no_process_laying_out_its_pages(self):
        # Every heading read again hangs: the pages' processes are all busy when the
        # conversion is killed or asked to stop, and would hold its output open for as long.
        for how in ("kill", "terminate"):
            with self.subTest(how), tempfile.TemporaryDirectory() as folder:
                started = os.path.join(folder, "started")
                pdf, lines_file, environment = self.long_scan(
                    folder, 12, f"echo $$ $PPID >> '{started}'\nexec sleep 300\n")
                out = os.path.join(folder, "out")
                child = subprocess.Popen(
                    [sys.executable, SCRIPT, "convert", "--input", pdf, "--output", os.path.join(out, "base.json"),
                     "--metadata", os.path.join(out, "conversion.json"), "--threads", "3",
                     f"--recognised-lines={lines_file}"],
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=environment)

                def runs():
                    if not os.path.exists(started):
                        return []
                    with open(started, encoding="utf-8") as handle:
                        return [tuple(int(pid) for pid in row.split()) for row in handle.read().splitlines()]

                try:
                    deadline = time.monotonic() + 120
                    while len(runs()) < 3:
                        self.assertLess(time.monotonic(), deadline)
                        with self.assertRaises(subprocess.TimeoutExpired):  # still converting
                            child.wait(timeout=0.05)
                    getattr(child, how)()
                    # The output ends: no process of the conversion holds it open.
                    child.communicate(timeout=60)
                    self.assertEqual(child.returncode, -9 if how == "kill" else 128 + 15)
                    for _, worker in runs():
                        self.assertNotEqual(worker, child.pid)
                        deadline = time.monotonic() + 60
                        while os.path.exists(f"/proc/{worker}") and "Z" not in proc_state(worker):
                            self.assertLess(time.monotonic(), deadline, f"process {worker} outlived the conversion")
                            time.sleep(0.05)
                finally:
                    if child.poll() is None:
                        child.kill()
                        child.wait()
                    for program, _ in runs():
                        try:
                            os.kill(program, signal.SIGKILL)
                        except ProcessLookupError:
                            pass

    def test_a_page_listed_without_lines_stays_empty_and_bad_entries_are_left_out(self):
        entries = [
            line("正しい行", 0.1, 0.4, 0.9, 0.43),
            {"text": "箱がない"},
            {"text": "", "box": [0.1, 0.5, 0.9, 0.53]},
            {"text": "逆さの箱", "box": [0.9, 0.5, 0.1, 0.53]},
            {"text": "数でない", "box": [0.1, "0.5", 0.9, 0.53]},
            {"text": "真偽値", "box": [True, 0.5, 0.9, 0.53]},
            {"text": 7, "box": [0.1, 0.5, 0.9, 0.53]},
            "一行ではない",
        ]
        with tempfile.TemporaryDirectory() as folder:
            lines_file = os.path.join(folder, "lines.json")
            recognised_lines_file(lines_file, [{"page": 1, "lines": entries}, {"page": 2, "lines": []},
                                               {"page": 3, "lines": []}, {"page": "3", "lines": []}, 5])
            result, document, metadata = convert(folder, os.path.join(FIXTURES, "scanned-horizontal-ja.pdf"),
                                                 f"--recognised-lines={lines_file}")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(metadata["recognised_line_pages"], [1, 2, 3])
        self.assertEqual([t["text"] for t in document["texts"]], ["正しい行"])

    def test_an_unreadable_file_fails_with_one_line(self):
        cases = [("not json", b"{"), ("not an object", b"[]"), ("no page list", b'{"pages": 3}'),
                 ("not UTF-8", b'{"pages": ["\xff"]}'),
                 ("nested too deeply", b'{"pages": ' + b"[" * 100000 + b"]" * 100000 + b"}")]
        for what, content in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                lines_file = os.path.join(folder, "lines.json")
                with open(lines_file, "wb") as handle:
                    handle.write(content)
                result, _, _ = convert(folder, os.path.join(FIXTURES, "scanned-two-column-ja.pdf"),
                                       f"--recognised-lines={lines_file}")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(len(result.stdout.strip().splitlines()), 1, result.stdout)
                self.assertIn("recognised lines", result.stdout)

    def test_a_book_with_a_text_layer_does_not_wait_for_lines(self):
        with tempfile.TemporaryDirectory() as folder:
            never_written = os.path.join(folder, "never.json")
            result, document, metadata = convert(folder, os.path.join(FIXTURES, "text-book-ja.pdf"),
                                                 f"--recognised-lines={never_written}")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(metadata["recognised_line_pages"], [])
        self.assertTrue(document["texts"])

    def test_the_wait_ends_when_the_application_has_gone(self):
        # The script waits for lines that never come; the application, a shell held on a pipe of
        # this test's, ends only once the script has said it is waiting (and so watches its
        # parent): the death comes during the wait whatever the machine's speed. The script, now
        # an orphan, stops waiting: told by the kernel, or seen by the wait itself, whichever
        # comes first.
        told, telling = os.pipe()
        hold = ("import os, runpy, sys\n"
                "def tell_waiting(frame, event, arg):\n"
                "    if event == 'call' and frame.f_code.co_name == 'wait_for_file':\n"
                "        sys.setprofile(None)\n"
                "        os.write(3, b'%d\\n' % os.getpid())\n"
                "        os.close(3)\n"
                "sys.argv = sys.argv[1:]\n"
                "sys.setprofile(tell_waiting)\n"
                "runpy.run_path(sys.argv[0], run_name='__main__')\n")
        with tempfile.TemporaryDirectory() as folder:
            base, metadata = os.path.join(folder, "base.json"), os.path.join(folder, "conversion.json")
            pdf = os.path.join(FIXTURES, "scanned-two-column-ja.pdf")
            with open(os.path.join(folder, "hold.py"), "w", encoding="utf-8") as handle:
                handle.write(hold)
            # The script says it waits on descriptor 3, which the shell lets go; its output goes
            # to this test alone once the shell has ended, so the script's end is the pipe's.
            command = (f'"{sys.executable}" "{folder}/hold.py" "{SCRIPT}" convert --input "{pdf}" '
                       f'--output "{base}" --metadata "{metadata}" --recognised-lines="{folder}/never.json" '
                       '3>&2 2>&1 & exec 2>/dev/null; read ending')
            parent = subprocess.Popen(["/bin/sh", "-c", command], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=telling)
            os.close(telling)
            with os.fdopen(told, "rb") as reading:
                waiting = reading.readline().strip()
            if not waiting.isdigit():
                content, _ = parent.communicate()
                self.fail(f"the script ended before it waited: {content!r}")
            try:
                # The limit only catches a hang.
                content, _ = parent.communicate(timeout=120)
            except subprocess.TimeoutExpired:
                os.kill(int(waiting), signal.SIGKILL)
                parent.kill()
                content, _ = parent.communicate()
            self.assertIn("error: the application ended before ", content.decode("utf-8"))
            self.assertFalse(os.path.exists(base))

    def test_a_conversion_whose_application_died_writes_nothing(self):
        # Handed no lines, the script recognises the scan itself and waits for nothing: without being
        # told of its parent's death the orphan would convert it whole and write into a work folder
        # the next start may have swept. The death must come while the conversion is under way,
        # whatever the machine's speed: the script stops itself as its command starts (past the
        # start-up that asks to be told), the parent shell is killed, then the script goes on. It
        # goes on inside a block that catches everything, as library code may (an orphan was seen
        # printing that its application had ended, then writing its document whole): the death
        # may not be told as an exception that code could swallow. Whether the application named
        # itself or not.
        hold = ("import os, runpy, signal, sys\n"
                "def stop_at_command(frame, event, arg):\n"
                "    if event == 'call' and frame.f_code.co_name == 'command_convert':\n"
                "        sys.setprofile(None)\n"
                "        try:\n"
                "            os.kill(os.getpid(), signal.SIGSTOP)\n"
                "            for _ in range(100000):\n"
                "                pass\n"
                "        except BaseException:\n"
                "            pass\n"
                "sys.argv = sys.argv[1:]\n"
                "sys.setprofile(stop_at_command)\n"
                "runpy.run_path(sys.argv[0], run_name='__main__')\n")
        for named in (False, True):
            with self.subTest(named=named), tempfile.TemporaryDirectory() as folder:
                base, metadata = os.path.join(folder, "base.json"), os.path.join(folder, "conversion.json")
                pid_file = os.path.join(folder, "pid")
                pdf = os.path.join(FIXTURES, "scanned-horizontal-ja.pdf")
                with open(os.path.join(folder, "hold.py"), "w", encoding="utf-8") as handle:
                    handle.write(hold)
                command = (("export TOMELET_PARENT_PID=$$; " if named else "")
                           + f'"{sys.executable}" "{folder}/hold.py" "{SCRIPT}" convert --input "{pdf}" '
                           f'--output "{base}" --metadata "{metadata}" > /dev/null 2>&1 & '
                           f'echo $! > "{pid_file}.part" && mv "{pid_file}.part" "{pid_file}"; wait')
                parent = subprocess.Popen(["/bin/sh", "-c", command])

                def state():
                    return process_state(pid_file)

                try:
                    # The limits only catch a hang.
                    deadline = time.monotonic() + 120
                    pid, held = state()
                    while time.monotonic() < deadline and held not in ("T", "Z", "X") and parent.poll() is None:
                        time.sleep(0.01)
                        pid, held = state()
                    self.assertEqual(held, "T", "the script did not reach its command")
                finally:
                    parent.kill()
                    parent.wait()
                try:
                    os.kill(pid, signal.SIGCONT)
                except ProcessLookupError:
                    pass  # ended with its parent
                deadline = time.monotonic() + 120
                while time.monotonic() < deadline and state()[1] not in (None, "Z", "X"):
                    time.sleep(0.05)
                self.assertIn(state()[1], (None, "Z", "X"))
                self.assertFalse(os.path.exists(base))
                self.assertFalse(os.path.exists(metadata))


    def test_a_conversion_whose_application_died_before_it_watched_writes_nothing(self):
        # The application is killed between starting the script and the script's asking to be
        # told of its death (the interpreter's start and the imports take a good part of a second
        # on a busy machine): the script finds its parent changed and ends. The child stops itself
        # at each case's point, so the death certainly comes first: before the interpreter runs,
        # where only an application that named itself tells it from whoever took the orphan in;
        # and past the imports as the script is about to ask, where its parent read only then
        # would already be the one that took it in.
        hold = ("import os, runpy, signal, sys\n"
                "def stop_at_watch(frame, event, arg):\n"
                "    if event == 'call' and frame.f_code.co_name == 'end_with_parent':\n"
                "        sys.setprofile(None)\n"
                "        os.kill(os.getpid(), signal.SIGSTOP)\n"
                "sys.argv = sys.argv[1:]\n"
                "sys.setprofile(stop_at_watch)\n"
                "runpy.run_path(sys.argv[0], run_name='__main__')\n")
        for where, named in (("before the interpreter", True), ("as it watches", True), ("as it watches", False)):
            with self.subTest(where=where, named=named), tempfile.TemporaryDirectory() as folder:
                base, metadata = os.path.join(folder, "base.json"), os.path.join(folder, "conversion.json")
                pid_file = os.path.join(folder, "pid")
                pdf = os.path.join(FIXTURES, "scanned-horizontal-ja.pdf")
                with open(os.path.join(folder, "hold.py"), "w", encoding="utf-8") as handle:
                    handle.write(hold)
                run = (f'"{sys.executable}" "{SCRIPT}"' if where == "before the interpreter"
                       else f'"{sys.executable}" "{folder}/hold.py" "{SCRIPT}"')
                script = (("kill -STOP $$; " if where == "before the interpreter" else "")
                          + f'exec {run} convert --input "{pdf}" --output "{base}" --metadata "{metadata}"')
                command = (("export TOMELET_PARENT_PID=$$; " if named else "")
                           + f'/bin/sh -c \'{script}\' > /dev/null 2>&1 & '
                           f'echo $! > "{pid_file}.part" && mv "{pid_file}.part" "{pid_file}"; wait')
                parent = subprocess.Popen(["/bin/sh", "-c", command])
                try:
                    # The limits only catch a hang.
                    deadline = time.monotonic() + 120
                    pid, held = process_state(pid_file)
                    while time.monotonic() < deadline and held not in ("T", "Z", "X") and parent.poll() is None:
                        time.sleep(0.01)
                        pid, held = process_state(pid_file)
                    self.assertEqual(held, "T", "the child did not stop itself")
                finally:
                    parent.kill()
                    parent.wait()
                os.kill(pid, signal.SIGCONT)
                deadline = time.monotonic() + 120
                while time.monotonic() < deadline and process_state(pid_file)[1] not in (None, "Z", "X"):
                    time.sleep(0.05)
                ended = process_state(pid_file)[1] in (None, "Z", "X")
                if not ended:
                    os.kill(pid, signal.SIGKILL)
                self.assertTrue(ended)
                self.assertFalse(os.path.exists(base))
                self.assertFalse(os.path.exists(metadata))


def process_state(pid_file):
    """The process named in `pid_file` and its state letter from /proc (nothing when it is gone)."""
    try:
        with open(pid_file, encoding="utf-8") as handle:
            pid = int(handle.read())
        with open(f"/proc/{pid}/stat", encoding="utf-8") as handle:
            return pid, handle.read().rsplit(")", 1)[1].split()[0]
    except (OSError, ValueError):
        return None, None


class EnrichTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.base = os.path.join(cls.folder.name, "base.json")
        result = run_script("convert", "--input", os.path.join(FIXTURES, "text-book-ja.pdf"),
                            "--output", cls.base, "--metadata", os.path.join(cls.folder.name, "conversion.json"),
                            "--title=川")
        assert result.returncode == 0, result.stdout

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def enrich(self, enrichment):
        """Runs `enrich` on the text book's base: (document, materialization, page records, root records)."""
        with tempfile.TemporaryDirectory() as folder:
            paths = {name: os.path.join(folder, name) for name in (
                "enrichment.json", "document.json", "materialization.json",
                "analytics-root.ndjson", "analytics-pages.ndjson")}
            with open(paths["enrichment.json"], "w", encoding="utf-8") as handle:
                json.dump(enrichment, handle, ensure_ascii=False)
            result = run_script("enrich", "--base", self.base, "--enrichment", paths["enrichment.json"],
                                "--output", paths["document.json"], "--metadata", paths["materialization.json"],
                                "--analytics-root", paths["analytics-root.ndjson"],
                                "--analytics-pages", paths["analytics-pages.ndjson"])
            self.assertEqual(result.returncode, 0, result.stdout)
            with open(paths["document.json"], encoding="utf-8") as handle:
                document = json.load(handle)
            with open(paths["materialization.json"], encoding="utf-8") as handle:
                materialization = json.load(handle)
            with open(paths["analytics-pages.ndjson"], encoding="utf-8") as handle:
                page_records = [json.loads(line) for line in handle]
            with open(paths["analytics-root.ndjson"], encoding="utf-8") as handle:
                root_records = [json.loads(line) for line in handle]
        return document, materialization, page_records, root_records

    @staticmethod
    def structure(sections):
        return {"schema_version": "tomelet.docling-enrichment.v2", "generated_at": "2026-01-02T03:04:05Z",
                "structure": {"schemaVersion": "tomelet.structure.v1", "title": "川", "language": "ja",
                              "pageCount": 8, "notes": [], "sections": sections},
                "figures": [], "apple_ocr_pages": [], "page_layouts": [], "page_layout_failures": [],
                "source_layers": {"canonical": {"provider": "docling"}}}

    def test_enrichment_is_merged_into_the_document(self):
        with open(self.base, encoding="utf-8") as handle:
            base = json.load(handle)
        table_box = base["tables"][0]["prov"][0]["bbox"]
        enrichment = {
            "schema_version": "tomelet.docling-enrichment.v2",
            "generated_at": "2026-01-02T03:04:05Z",
            "structure": {"schemaVersion": "tomelet.structure.v1", "title": "川", "language": "ja",
                          "pageCount": 8, "notes": [], "sections": [
                              {"id": "s1", "level": 1, "title": "第1章 川の成り立ち", "startPage": 3,
                               "endPage": 4, "confidence": 0.9, "evidence": "見出し"},
                              {"id": "s2", "level": 1, "title": "第2章 水と田んぼ", "startPage": 5,
                               "endPage": 6, "confidence": 0.9, "evidence": "見出し"}]},
            "figures": [
                {"id": "f-table", "pageNumber": 6, "kind": "table", "number": "1", "title": "表1",
                 "caption": "表1", "source": "docling",
                 "crop": {"x": table_box["l"] / 420, "y": table_box["b"] / 595,
                          "width": (table_box["r"] - table_box["l"]) / 420,
                          "height": (table_box["t"] - table_box["b"]) / 595}},
                {"id": "f-placed", "pageNumber": 7, "kind": "photo", "number": "", "title": "写真",
                 "caption": "写真1", "source": "docling", "crop": {"x": 0.1, "y": 0.1, "width": 0.2, "height": 0.2}},
                {"id": "f-lost", "pageNumber": 7, "kind": "photo", "number": "", "title": "写真",
                 "caption": "", "source": "docling"}],
            "apple_ocr_pages": [{"pageNumber": 5, "width": 420, "height": 595, "text": "日本の農業",
                                 "lines": [], "chunks": [{"text": "日本の農業は", "lineStart": 0, "lineEnd": 0,
                                                          "embedding": [0.5], "metadata": {"page": "5"}}]}],
            "page_layouts": [], "page_layout_failures": [],
            "source_layers": {"canonical": {"provider": "docling"}},
        }
        document, materialization, page_records, root_records = self.enrich(enrichment)

        assert_valid_docling(self, document)
        self.assertEqual(materialization["schema_name"], "DoclingDocument")
        self.assertEqual(materialization["schema_version"], document["version"])
        block = document["body"]["meta"]["tomelet__enrichment"]
        self.assertEqual(block["schema_version"], "tomelet.docling-enrichment.v2")
        self.assertEqual(block["apple_ocr_pages"], enrichment["apple_ocr_pages"])
        chunk = block["semantic_chunks"][0]
        self.assertEqual((chunk["text"], chunk["pages"], chunk["heading"], chunk["section_id"]),
                         ("日本の農業は", [5], "第2章 水と田んぼ", "s2"))
        self.assertTrue(chunk["ocr_ref"].startswith("#/body/meta/tomelet__enrichment/apple_ocr_pages/"))
        self.assertEqual(document["tables"][0]["meta"]["tomelet__figure"]["id"], "f-table")
        # A figure no item matched gets a picture of its own at its crop, among its page's items;
        # one without a crop stays unmatched.
        self.assertEqual([f["id"] for f in block["unmatched_figures"]], ["f-lost"])
        placed = [p for p in document["pictures"] if p.get("meta", {}).get("tomelet__figure", {}).get("id") == "f-placed"]
        self.assertEqual(len(placed), 1)
        self.assertEqual(placed[0]["prov"][0]["page_no"], 7)
        self.assertAlmostEqual(placed[0]["prov"][0]["bbox"]["l"], 0.1 * 420, delta=1)
        self.assertAlmostEqual(placed[0]["prov"][0]["bbox"]["t"], 0.3 * 595, delta=1)
        self.assertEqual(placed[0]["meta"]["tomelet__figure"]["caption"], "写真1")
        order = [p for p, _, _ in walk(document)]
        pages = [resolve(document, p)["prov"][0]["page_no"] for p in order if resolve(document, p).get("prov")]
        self.assertEqual(pages, sorted(pages))
        sections = [g for g in document["groups"] if "tomelet__section" in g.get("meta", {})]
        self.assertEqual([g["meta"]["tomelet__section"]["id"] for g in sections], ["s1", "s2"])
        first = resolve(document, sections[0]["children"][0]["$ref"])
        self.assertEqual(first["text"], "第1章 川の成り立ち")
        self.assertTrue(all("tomelet__source" in t["meta"] for t in document["texts"]))
        self.assertEqual([r["page"] for r in page_records], list(range(1, 9)))
        self.assertEqual(root_records[0]["sections"], 2)

    def test_a_chunk_over_a_heading_is_cut_there_each_part_under_its_own_section(self):
        # Page 5 ends chapter 1, opens chapter 2 and its first section; its running head repeats
        # chapter 2's title. The page's two chunks overlap by two lines, as they are cut.
        sections = [
            {"id": "s1", "level": 1, "title": "第1章 川の成り立ち", "startPage": 3, "endPage": 5},
            {"id": "s2", "level": 1, "title": "第2章 水と田んぼ", "startPage": 5, "endPage": 6},
            {"id": "s2-1", "level": 2, "title": "2.1 同じ頁の節", "startPage": 5, "endPage": 6},
        ]
        lines = [("第2章 水と田んぼ", "header"), ("前の章の続き。", "body"), ("第2章 水と田んぼ", "body"),
                 ("田んぼの話。", "body"), ("2.1 同じ", "body"), ("頁の節", "body"), ("節の本文。", "body")]

        def chunk(first, last):
            return {"text": "\n".join(t for t, _ in lines[first:last + 1]), "lineStart": first, "lineEnd": last,
                    "embedding": [0.5], "metadata": {"page": "5"}}
        enrichment = self.structure(sections)
        enrichment["apple_ocr_pages"] = [
            {"pageNumber": 5, "width": 420, "height": 595, "text": "",
             "lines": [{"text": t, "role": r, "confidence": 1, "x": 0.1, "y": 0.1, "width": 0.5, "height": 0.02}
                       for t, r in lines],
             "chunks": [chunk(0, 4), chunk(3, 6)]},
            # Chunks without line numbers that match their text are left whole (as stored before).
            {"pageNumber": 6, "width": 420, "height": 595, "text": "", "lines": [],
             "chunks": [{"text": "六頁", "lineStart": 0, "lineEnd": 3, "embedding": [0.5], "metadata": {}}]}]
        document, _, _, _ = self.enrich(enrichment)
        chunks = document["body"]["meta"]["tomelet__enrichment"]["semantic_chunks"]
        self.assertEqual([(c["id"], c.get("section_id"), c.get("heading"), c["text"], c["line_start"], c["line_end"])
                          for c in chunks], [
            ("p5-c0", "s1", "第1章 川の成り立ち", "第2章 水と田んぼ\n前の章の続き。", 0, 1),
            ("p5-c0-s1", "s2", "第2章 水と田んぼ", "第2章 水と田んぼ\n田んぼの話。", 2, 3),
            ("p5-c0-s2", "s2-1", "2.1 同じ頁の節", "2.1 同じ", 4, 4),
            # What the second chunk repeats of the first within a section is no part again.
            ("p5-c1-s1", "s2-1", "2.1 同じ頁の節", "2.1 同じ\n頁の節\n節の本文。", 4, 6),
            ("p6-c0", "s2-1", "2.1 同じ頁の節", "六頁", 0, 3)])
        self.assertTrue(all(c["pages"] == [5] and c["ocr_ref"].endswith(c["id"].split("-")[1].replace("c", "chunks/"))
                            for c in chunks[:4]))

    def test_every_section_becomes_a_group_nested_by_level(self):
        # A heading that matches; a section with no heading of its own; a title misread (草 for 章) so
        # no heading matches it; a last chapter.
        sections = [
            {"id": "s1", "level": 1, "title": "第1章 川の成り立ち", "startPage": 3, "endPage": 4},
            {"id": "s1-1", "level": 2, "title": "1.1 どこにもない節", "startPage": 4, "endPage": 4},
            {"id": "s2", "level": 1, "title": "第2草 水と田んぼ", "startPage": 5, "endPage": 6},
            {"id": "s2-1", "level": 2, "title": "2.1 同じ頁の節", "startPage": 5, "endPage": 6},
            {"id": "s3", "level": 1, "title": "第3章 川と町の暮らし", "startPage": 7, "endPage": 8},
        ]
        document, _, _, root_records = self.enrich(self.structure(sections))
        assert_valid_docling(self, document)
        groups = {g["meta"]["tomelet__section"]["id"]: g for g in document["groups"]
                  if "tomelet__section" in g.get("meta", {})}
        self.assertEqual(sorted(groups), sorted(s["id"] for s in sections))
        self.assertEqual(root_records[0]["sections"], 5)
        in_order = [node["meta"]["tomelet__section"]["id"] for _, node, _ in walk(document)
                    if "tomelet__section" in node.get("meta", {})]
        self.assertEqual(in_order, [s["id"] for s in sections])
        parents = {key: group["parent"]["$ref"] for key, group in groups.items()}
        self.assertEqual(parents, {"s1": "#/body", "s1-1": groups["s1"]["self_ref"], "s2": "#/body",
                                   "s2-1": groups["s2"]["self_ref"], "s3": "#/body"})

        def first_page(pointer):
            for _, node, _ in walk(document, pointer):
                if node.get("prov"):
                    return node["prov"][0]["page_no"]
            return None

        for section in sections:
            self.assertEqual(first_page(groups[section["id"]]["self_ref"]), section["startPage"], section["id"])
        self.assertEqual(resolve(document, groups["s1"]["children"][0]["$ref"])["text"], "第1章 川の成り立ち")
        self.assertIn("heading_ref", groups["s1"]["meta"]["tomelet__section"])
        self.assertNotIn("heading_ref", groups["s2"]["meta"]["tomelet__section"])
        # No item of the book is left out of the body.
        self.assertEqual(len([p for p, _, _ in walk(document) if p.startswith("#/texts/")]), len(document["texts"]))

    def run_enrich_files(self, folder, name, text):
        """Runs `enrich` on an enrichment file of exactly `text`: (exit result, {output: bytes})."""
        outputs = {key: os.path.join(folder, f"{name}-{key}") for key in ("document", "meta", "root", "pages")}
        enrichment = os.path.join(folder, f"{name}-enrichment.json")
        with open(enrichment, "w", encoding="utf-8") as handle:
            handle.write(text)
        result = run_script("enrich", "--base", self.base, "--enrichment", enrichment,
                            "--output", outputs["document"], "--metadata", outputs["meta"],
                            "--analytics-root", outputs["root"], "--analytics-pages", outputs["pages"])
        found = {}
        for key, path in outputs.items():
            if os.path.exists(path):
                with open(path, "rb") as handle:
                    found[key] = handle.read()
        return result, found

    def test_pages_read_one_at_a_time_merge_into_the_same_bytes(self):
        # As the application writes it (compact, keys sorted, so the OCR pages come first), the
        # enrichment's pages are read one at a time; the merged document must be byte for byte the
        # one the whole file read at once gives. Enough pages to run over several reads of the file,
        # with characters of three bytes, a page repeated, and entries that are not pages.
        sections = [{"id": "s1", "level": 1, "title": "第1章 川の成り立ち", "startPage": 3, "endPage": 4},
                    {"id": "s2", "level": 1, "title": "第2章 水と田んぼ", "startPage": 5, "endPage": 8}]
        enrichment = self.structure(sections)
        pages = []
        for number in range(1, 21):
            lines = [{"text": "日本の農業と川の暮らし" * 3, "confidence": 0.5 + 0.01 * k, "x": 0.1, "y": 0.01 * k,
                      "width": 0.8, "height": 0.012345678901234,
                      "characters": [{"text": "川", "x": 0.1 + 0.001 * c, "y": 0.2, "width": 1e-05, "height": 0.03}
                                     for c in range(30)]}
                     for k in range(60)]
            pages.append({"pageNumber": number, "width": 1240, "height": 1754, "text": "川" * 200, "lines": lines,
                          "chunks": [{"text": f"{number}頁の本文", "lineStart": 0, "lineEnd": 59,
                                      "embedding": [0.25, -1.5e-07], "metadata": {"page": str(number)}}]})
        pages.insert(3, "not a page")
        pages.append(dict(pages[5], text="同じ頁の二度目", chunks=[]))
        enrichment["apple_ocr_pages"] = pages
        compact = json.dumps(enrichment, ensure_ascii=False, sort_keys=True, separators=(",", ":"))
        self.assertTrue(compact.startswith('{"apple_ocr_pages":['))
        self.assertGreater(len(compact.encode("utf-8")), 2 << 20)
        whole = json.dumps(enrichment, ensure_ascii=False, indent=1)
        with tempfile.TemporaryDirectory() as folder:
            streamed_result, streamed = self.run_enrich_files(folder, "streamed", compact)
            whole_result, read_whole = self.run_enrich_files(folder, "whole", whole)
            self.assertEqual(streamed_result.returncode, 0, streamed_result.stdout)
            self.assertEqual(whole_result.returncode, 0, whole_result.stdout)
            self.assertEqual(streamed, read_whole)
            # No work file of the merge is left beside the output.
            self.assertEqual(sorted(n for n in os.listdir(folder) if n.startswith(".")), [])
        document = json.loads(streamed["document"])
        block = document["body"]["meta"]["tomelet__enrichment"]
        self.assertEqual(block["apple_ocr_pages"], pages)
        self.assertEqual([c["id"] for c in block["semantic_chunks"]], [f"p{n}-c0" for n in range(1, 21)])
        self.assertEqual(block["semantic_chunks"][3]["ocr_ref"],
                         "#/body/meta/tomelet__enrichment/apple_ocr_pages/4/chunks/0")
        records = {r["page"]: r for r in map(json.loads, streamed["pages"].decode("utf-8").splitlines())}
        # Page 5 given twice is counted as its last entry says.
        self.assertEqual((records[5]["ocr_lines"], records[5]["chunks"]), (60, 0))
        self.assertEqual((records[6]["ocr_lines"], records[6]["chunks"]), (60, 1))

    def peak_memory_of_enrich(self, folder, page_count):
        """The peak resident memory (bytes) of `enrich` on `page_count` pages of a few hundred
        character boxes each, and the enrichment file's size."""
        enrichment = self.structure([])
        line = {"text": "川" * 40, "confidence": 0.5, "x": 0.1, "y": 0.2, "width": 0.8, "height": 0.01,
                "characters": [{"text": "川", "x": 0.123456789, "y": 0.2, "width": 0.0123, "height": 0.0321}] * 40}
        page = {"pageNumber": 1, "width": 1240, "height": 1754, "text": "川", "lines": [line] * 10,
                "chunks": [{"text": "川", "lineStart": 0, "lineEnd": 9, "embedding": [0.5], "metadata": {}}]}
        rest = json.dumps(enrichment, ensure_ascii=False, sort_keys=True, separators=(",", ":"))
        path = os.path.join(folder, f"enrichment-{page_count}.json")
        # Written a page at a time: the child forked from this process would otherwise start with
        # the whole list in its memory.
        with open(path, "w", encoding="utf-8") as handle:
            handle.write('{"apple_ocr_pages":[')
            for n in range(1, page_count + 1):
                handle.write(("," if n > 1 else "") + json.dumps(dict(page, pageNumber=n), ensure_ascii=False,
                                                                 sort_keys=True, separators=(",", ":")))
            handle.write("]," + rest[len('{"apple_ocr_pages":[],'):])
        outputs = [os.path.join(folder, f"{page_count}-{name}") for name in ("d", "m", "r", "p")]
        child = subprocess.Popen([sys.executable, SCRIPT, "enrich", "--base", self.base, "--enrichment", path,
                                  "--output", outputs[0], "--metadata", outputs[1], "--analytics-root", outputs[2],
                                  "--analytics-pages", outputs[3]], stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = 0
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        return usage.ru_maxrss * 1024, os.path.getsize(path)

    def test_a_long_books_pages_are_never_all_in_memory_at_once(self):
        # Five times the pages take enrich hardly more memory: far less than the pages' own size,
        # where read whole they would take several times it.
        with tempfile.TemporaryDirectory() as folder:
            few_pages, few_size = self.peak_memory_of_enrich(folder, 300)
            many_pages, many_size = self.peak_memory_of_enrich(folder, 1500)
        self.assertGreater(many_size - few_size, 30 << 20)
        self.assertLess(many_pages - few_pages, (many_size - few_size) // 4, (few_pages, many_pages, many_size))

    def test_an_enrichment_cut_short_fails_and_writes_nothing(self):
        enrichment = self.structure([])
        enrichment["apple_ocr_pages"] = [{"pageNumber": 1, "lines": [], "chunks": [], "text": "川"}] * 3
        compact = json.dumps(enrichment, ensure_ascii=False, sort_keys=True, separators=(",", ":"))
        with tempfile.TemporaryDirectory() as folder:
            for name, text in (("cut-in-a-page", compact[:40]), ("cut-after-the-pages", compact[:compact.index("]") + 2]),
                               ("no-comma", compact.replace("},{", "}{", 1))):
                result, found = self.run_enrich_files(folder, name, text)
                self.assertNotEqual(result.returncode, 0, name)
                self.assertIn("enrichment document is not valid JSON", result.stdout, name)
                self.assertNotIn("document", found, name)
                self.assertEqual(sorted(n for n in os.listdir(folder) if n.startswith(".")), [], name)


class EncodePagesTests(unittest.TestCase):
    def test_jpegs_become_webp_of_the_same_size(self):
        from PIL import Image

        with tempfile.TemporaryDirectory() as folder:
            source, target = os.path.join(folder, "jpeg"), os.path.join(folder, "out", "webp")
            os.makedirs(source)
            sizes = {"000001": (120, 80), "000007": (33, 257)}
            for name, size in sizes.items():
                Image.new("RGB", size, (200, 30, 90)).save(os.path.join(source, name + ".jpg"), "JPEG")
            Image.new("L", (10, 10)).save(os.path.join(source, "cover.jpg"), "JPEG")
            for extra in ([], ["--lossless"]):
                result = run_script("encode-pages", "--input", source, "--output", target, "--workers", "2", *extra)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertEqual(sorted(os.listdir(target)), ["000001.webp", "000007.webp"])
                for name, size in sizes.items():
                    with Image.open(os.path.join(target, name + ".webp")) as image:
                        self.assertEqual(image.format, "WEBP")
                        self.assertEqual(image.size, size)

    def test_an_unreadable_image_fails_the_run(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "000003.jpg"), "wb") as handle:
                handle.write(b"not a jpeg")
            result = run_script("encode-pages", "--input", folder, "--output", os.path.join(folder, "w"),
                                "--workers", "1")
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("000003.jpg", result.stdout)

    def test_the_encoder_ends_with_the_process_that_started_it(self):
        # A parent that starts the encoder on many pages, tells its pid and waits; killed with
        # SIGKILL, as an import killed midway is, its child must not encode on.
        from PIL import Image

        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "jpeg")
            os.makedirs(source)
            page = Image.new("RGB", (1600, 2400), (250, 250, 245))
            for n in range(1, 161):
                page.save(os.path.join(source, f"{n:06d}.jpg"), "JPEG")
            told = os.path.join(folder, "child")
            parent = subprocess.Popen([sys.executable, "-c", (
                "import subprocess, sys\n"
                f"child = subprocess.Popen([sys.executable, {SCRIPT!r}, 'encode-pages', '--input', {source!r}, "
                f"'--output', {os.path.join(folder, 'webp')!r}, '--workers', '1', '--lossless'])\n"
                f"open({told!r}, 'w').write(str(child.pid))\n"
                "child.wait()\n")])
            def told_pid():
                if not os.path.exists(told):
                    return None
                with open(told, encoding="utf-8") as handle:
                    text = handle.read()
                return int(text) if text else None

            # The limits only catch a hang: the encoder's output folder, made once it has asked
            # to end with its parent, is the known point at which the parent is killed; an
            # encoder that went on would write every page before it ended.
            deadline = time.monotonic() + 120
            while told_pid() is None and time.monotonic() < deadline:
                time.sleep(0.05)
            child = told_pid()
            # Encoding has begun.
            while not os.path.isdir(os.path.join(folder, "webp")) and time.monotonic() < deadline:
                time.sleep(0.05)
            parent.kill()
            parent.wait()
            self.assertTrue(os.path.isdir(os.path.join(folder, "webp")), "the encoder never began")
            gone = time.monotonic() + 120
            while time.monotonic() < gone:
                try:
                    os.kill(child, 0)
                except ProcessLookupError:
                    break
                # Reaped by init once it ends; a zombie counts as ended.
                try:
                    with open(f"/proc/{child}/stat") as stat:
                        if stat.read().split(") ")[1].startswith("Z"):
                            break
                except FileNotFoundError:
                    break
                time.sleep(0.05)
            else:
                os.kill(child, 9)
                self.fail("the encoder went on after its parent was killed")
            self.assertLess(len(os.listdir(os.path.join(folder, "webp"))), 160)

    def test_an_empty_folder_writes_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            result = run_script("encode-pages", "--input", folder, "--output", os.path.join(folder, "w"),
                                "--workers", "1")
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assertEqual(os.listdir(os.path.join(folder, "w")), [])


COMPATIBILITY_FORMS = re.compile("[\u2e80-\u2fdf\uf900-\ufaff\ufe10-\ufe19\ufe30-\ufe44\ufe47-\ufe4f\U0002f800-\U0002fa1f]")


class StoredCharactersTests(unittest.TestCase):
    """The document stores the characters a page shows where its font's character map gives a
    radical, a compatibility ideograph or a vertical presentation form, and nothing else folded."""

    def test_compatibility_forms_fold_and_the_books_own_characters_stay(self):
        sys.path.insert(0, os.path.dirname(SCRIPT))
        from tomelet_local.textlayer import unified_characters

        cases = [
            ("Kangxi radicals", "表\u2f70\u3001\u2f42\u5b57\u3001\u2f94\u8a9e\u3001\u2fc4", "表示、文字、言語、鹵"),
            ("radicals supplement", "\u2ed1\u3044\u3001\u2ef2\u3001\u2ee9", "長い、亀、黄"),
            ("a supplement radical without an ideograph stays", "\u2e80", "\u2e80"),
            ("radicals drawn as the Japanese form", "\u2f3e\u3001\u2fca\u3001\u2eab", "戸、黒、罒"),
            ("compatibility ideographs", "\uf91d\u3001\ufa2c\u3001\U0002f800", "欄、館、\u4e3d"),
            ("a unified ideograph of the compatibility block stays", "\ufa11\u7389", "\ufa11\u7389"),
            ("vertical forms", "\ufe41表示\ufe42\ufe35見\ufe36\ufe11\ufe12", "「表示」（見）、。"),
            ("sesame dots stay", "\ufe45\ufe46", "\ufe45\ufe46"),
            ("the book's own full-width, enclosed and half-width characters stay",
             "ＡＢＣ－１２３、㈱、①、ｶﾀｶﾅ、〜、ﾞ", "ＡＢＣ－１２３、㈱、①、ｶﾀｶﾅ、〜、ﾞ"),
            ("ASCII", "# dmesg -n3", "# dmesg -n3"),
        ]
        for name, text, stored in cases:
            self.assertEqual(unified_characters(text), stored, name)

    def test_a_browser_printed_page_stores_no_radical_nor_presentation_form(self):
        # Chromium's subsets map 示 to ⽰, 長 to ⻑ and a vertical 「 to ﹁ (make-compatibility-forms.sh).
        with tempfile.TemporaryDirectory() as folder:
            result, document, _ = convert(folder, os.path.join(FIXTURES, "compatibility-forms-ja.pdf"))
        self.assertEqual(result.returncode, 0, result.stdout)
        stored = [t[key] for t in document["texts"] for key in ("text", "orig")]
        stored += [c["text"] for table in document["tables"] for c in table["data"]["table_cells"]]
        for text in stored:
            self.assertIsNone(COMPATIBILITY_FORMS.search(text), repr(text))
        page_one = "".join("".join(t["text"].split()) for t in document["texts"] if t["prov"][0]["page_no"] == 1)
        for phrase in ("設定画面の表示", "「表示」を選ぶと、画面の右側に一覧が表示されます。", "長い文書では見出しを選んで移動します。",
                       "言語、文字、入力の設定も同じ画面で行います。色は黄、青、黒から選べます。",
                       "型番はＡＢＣ－１２３、製造は㈱川辺、手順は①から③の順に進めます。ｶﾀｶﾅは半角のまま表示されます。"):
            self.assertIn(phrase, page_one)
        # The vertical page: every character of its paragraph, in whatever order its columns are read.
        page_two = "".join("".join(t["text"].split()) for t in document["texts"] if t["prov"][0]["page_no"] == 2)
        wanted = "彼は「表示」を（見て）、それから『長い』文書を読んだ。言葉は風のように流れ、亀の歩みで日が暮れた。"
        self.assertEqual(sorted(page_two), sorted(wanted))


if __name__ == "__main__":
    unittest.main()
