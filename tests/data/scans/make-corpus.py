#!/usr/bin/python3
"""Scans a few born-digital pages of tests/data in the two styles of a reader's own scanner, and
writes corpus.json with the born pages' text for the scan benchmark.

    make-corpus.py            (from anywhere; writes this folder's corpus.json and the scans into corpus/)
    make-corpus.py --out DIR  (the scans only, into DIR/corpus/: the build makes them so)

Styles (every random number seeded from the document, page and style, so the bytes come out the
same on every run):
- "grey300": poppler at 300 dpi in gray, turned ±0.25–0.6°, paper tone, light falling off by 6 %
  across and 3 % down, Gaussian noise σ 6.5, JPEG 80 (the scan of vertical-novel/scan.py, noisier);
- "colour200" and "colour300": poppler in colour at 200 and 300 dpi; yellowed paper; a soft
  shadow over the binding side's 8 % of the width (to 25 % darker); the next page mirrored and
  shown through at 5–8 %; exposure uneven by up to 10 % in a slow wave; turned ±0.3–0.8°;
  noise σ 4 in each channel; JPEG 72–84.
Each document's scan is an image-only PDF of its pages at their original size. Needs
python3-pil, python3-numpy, python3-fitz and poppler-utils.
"""
import hashlib
import io
import json
import os
import subprocess
import sys
import tempfile
import unicodedata

import fitz
import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.dirname(HERE)

# (name, born PDF under tests/data, pages (from 1), writing direction)
DOCUMENTS = [
    ("manual-h", "realworld/manual-h/manual-h.pdf", [2], "horizontal"),
    ("chart-tables", "realworld/chart-tables/chart-tables.pdf", [1], "horizontal"),
    ("novel-tate", "realworld/novel-tate/novel-tate.pdf", [3], "vertical"),
    # A browser's print of HTML and an office suite's export (tests/data/printed): ruled tables
    # whose cells wrap, screenshots with captions, footnotes, vertical pages with Latin set sideways.
    ("chromium-tables", "printed/chromium-tables/chromium-tables.pdf", [2, 3], "horizontal"),
    ("chromium-shots", "printed/chromium-shots/chromium-shots.pdf", [1], "horizontal"),
    ("writer-manual", "printed/writer-manual/writer-manual.pdf", [1], "horizontal"),
    ("chromium-tate-type3", "printed/chromium-tate-type3/chromium-tate-type3.pdf", [1], "vertical"),
    ("writer-tate", "printed/writer-tate/writer-tate.pdf", [2], "vertical"),
    # A page WeasyPrint printed, with a light screenshot (white panes on a light grey ground)
    # captioned under it (scans/light-screenshot).
    ("guide-shots", "scans/light-screenshot/guide-p15-16.pdf", [1], "horizontal"),
]
STYLES = {"grey300": 300, "colour200": 200, "colour300": 300}


def plain_text(text):
    """The born page's text with the forms a producer draws vertical or radical glyphs with (the
    Kangxi radicals for 人 and 長, the vertical 、 and 。) as the characters a reader sees."""
    def plain(c):
        code = ord(c)
        if 0x2E80 <= code <= 0x2FDF or 0xFE10 <= code <= 0xFE1F or 0xFE30 <= code <= 0xFE4F:
            return unicodedata.normalize("NFKC", c)
        return c
    return "".join(plain(c) for c in text)


def rng_for(text):
    return np.random.default_rng(int.from_bytes(hashlib.sha256(text.encode()).digest()[:8], "big"))


def render(pdf, page, dpi, colour):
    with tempfile.TemporaryDirectory() as tmp:
        base = os.path.join(tmp, "p")
        subprocess.run(["pdftoppm", "-r", str(dpi), "-f", str(page), "-l", str(page), "-singlefile", "-png"]
                       + ([] if colour else ["-gray"]) + [pdf, base], check=True)
        return Image.open(base + ".png").convert("RGB" if colour else "L").copy()


def grey_scan(image, rng, page):
    sign = 1.0 if page % 2 == 1 else -1.0
    grey = image.rotate(sign * rng.uniform(0.25, 0.6), resample=Image.BICUBIC, fillcolor=255)
    pixels = np.asarray(grey, dtype=np.float32)
    h, w = pixels.shape
    across = np.linspace(0.0, 1.0, w, dtype=np.float32)[None, :]
    down = np.linspace(0.0, 1.0, h, dtype=np.float32)[:, None]
    pixels = (pixels * 0.94 + 8.0) * (1.0 - 0.06 * across - 0.03 * down)
    pixels += rng.normal(0.0, 6.5, pixels.shape)
    return Image.fromarray(np.clip(np.rint(pixels), 0, 255).astype(np.uint8), "L"), 80


def colour_scan(image, behind, rng, page):
    pixels = np.asarray(image, dtype=np.float32) / 255.0
    h, w, _ = pixels.shape
    # Show-through: the next page mirrored, its ink a few per cent as dark.
    if behind is not None:
        back = np.asarray(behind.resize((w, h)).transpose(Image.FLIP_LEFT_RIGHT), dtype=np.float32) / 255.0
        pixels = pixels * (1.0 - rng.uniform(0.05, 0.08) * (1.0 - back))
    # Yellowed paper: ink stays dark, paper takes the tone.
    paper = np.array([0.96, 0.92, 0.80], dtype=np.float32) * rng.uniform(0.97, 1.0)
    pixels = pixels * paper[None, None, :]
    # The binding side (left of odd pages, right of even ones) in a soft shadow.
    x = np.linspace(0.0, 1.0, w, dtype=np.float32)
    if page % 2 == 0:
        x = x[::-1]
    shadow = 1.0 - 0.25 * np.clip(1.0 - x / 0.08, 0.0, 1.0) ** 2
    y = np.linspace(0.0, 1.0, h, dtype=np.float32)
    wave = 1.0 - 0.10 * (0.5 + 0.5 * np.sin(2.0 * np.pi * (y[:, None] * 0.7 + x[None, :] * 0.4 + rng.uniform())))
    pixels = pixels * (shadow[None, :] * wave)[:, :, None]
    out = Image.fromarray(np.clip(np.rint(pixels * 255.0), 0, 255).astype(np.uint8), "RGB")
    angle = rng.choice([-1.0, 1.0]) * rng.uniform(0.3, 0.8)
    out = out.rotate(angle, resample=Image.BICUBIC, fillcolor=(240, 232, 205))
    noisy = np.asarray(out, dtype=np.float32) + rng.normal(0.0, 4.0, (h, w, 3))
    return Image.fromarray(np.clip(np.rint(noisy), 0, 255).astype(np.uint8), "RGB"), int(rng.integers(72, 85))


def write_pdf(path, pages):
    """pages: list of (jpeg bytes, (width, height) in pixels, dpi, colour)."""
    bodies = [b"", b""]
    kids = []
    for data, (w, h), dpi, colour in pages:
        pw, ph = w * 72.0 / dpi, h * 72.0 / dpi
        space = b"/DeviceRGB" if colour else b"/DeviceGray"
        bodies.append(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace %s"
                      b" /BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n%s\nendstream"
                      % (w, h, space, len(data), data))
        image_ref = len(bodies)
        draw = b"q %.4f 0 0 %.4f 0 0 cm /Scan Do Q" % (pw, ph)
        bodies.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(draw), draw))
        content_ref = len(bodies)
        bodies.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.4f %.4f]"
                      b" /Resources << /XObject << /Scan %d 0 R >> >> /Contents %d 0 R >>"
                      % (pw, ph, image_ref, content_ref))
        kids.append(len(bodies))
    bodies[0] = b"<< /Type /Catalog /Pages 2 0 R >>"
    bodies[1] = b"<< /Type /Pages /Count %d /Kids [%s] >>" % (len(kids), b" ".join(b"%d 0 R" % k for k in kids))
    out = io.BytesIO()
    out.write(b"%PDF-1.4\n%\xc7\xec\x8f\xa2\n")
    offsets = []
    for number, body in enumerate(bodies, 1):
        offsets.append(out.tell())
        out.write(b"%d 0 obj\n%s\nendobj\n" % (number, body))
    xref_at = out.tell()
    out.write(b"xref\n0 %d\n0000000000 65535 f \n" % (len(bodies) + 1))
    out.write(b"".join(b"%010d 00000 n \n" % o for o in offsets))
    out.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(bodies) + 1, xref_at))
    with open(path, "wb") as f:
        f.write(out.getvalue())


def main():
    out_dir = HERE
    if len(sys.argv) == 3 and sys.argv[1] == "--out":
        out_dir = sys.argv[2]
    elif len(sys.argv) != 1:
        sys.exit("usage: make-corpus.py [--out DIR]")
    os.makedirs(os.path.join(out_dir, "corpus"), exist_ok=True)
    corpus = []
    for name, born, pages, direction in DOCUMENTS:
        source = os.path.join(DATA, born)
        document = fitz.open(source)
        texts = [plain_text(document[p - 1].get_text("text", flags=0)) for p in pages]
        for style, dpi in STYLES.items():
            colour = style.startswith("colour")
            scanned = []
            for page in pages:
                rng = rng_for(f"{name}/{page}/{style}")
                image = render(source, page, dpi, colour)
                if colour:
                    behind = render(source, page + 1, dpi, True) if page < document.page_count else None
                    image, quality = colour_scan(image, behind, rng, page)
                else:
                    image, quality = grey_scan(image, rng, page)
                data = io.BytesIO()
                image.save(data, "JPEG", quality=quality)
                scanned.append((data.getvalue(), image.size, dpi, colour))
            file = f"{name}-{style}.pdf"
            write_pdf(os.path.join(out_dir, "corpus", file), scanned)
            corpus.append({"file": "corpus/" + file, "document": name, "style": style, "direction": direction,
                           "born": born, "born_pages": pages, "pages": texts})
            print(file, os.path.getsize(os.path.join(out_dir, "corpus", file)), "bytes")
    if out_dir != HERE:
        return
    with open(os.path.join(HERE, "corpus.json"), "w", encoding="utf-8") as out:
        json.dump(corpus, out, ensure_ascii=False, indent=1)
        out.write("\n")


if __name__ == "__main__":
    main()
