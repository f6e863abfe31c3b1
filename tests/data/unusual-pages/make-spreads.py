"""Two-page spread scans made from born-digital pages of tests/data: each image holds two facing
pages as a flatbed scan of a bound book gives them (landscape, a dark shadow at the spine, lines
bending and darkening near it, grey paper and noise, a grayscale JPEG). Writes
spread-horizontal.pdf (two pages of realworld/manual-h, a left-bound book: its earlier page on the
left), spread-vertical.pdf (two pages of realworld/novel-tate, a right-bound book set vertically:
its earlier page on the right) and spreads.json with each spread's page texts in reading order,
taken from the source pages' text layers. Run by Debian's /usr/bin/python3 (python3-fitz, numpy,
PIL)."""

import io
import json
import os

import fitz
import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.dirname(HERE)
DPI = 200

# name: (source PDF, page indices in reading order, right-bound)
SPREADS = {
    "spread-horizontal.pdf": ("realworld/manual-h/manual-h.pdf", [1, 2], False),
    "spread-vertical.pdf": ("realworld/novel-tate/novel-tate.pdf", [2, 3], True),
}


def page_image(page):
    pixmap = page.get_pixmap(matrix=fitz.Matrix(DPI / 72, DPI / 72), colorspace=fitz.csGRAY, alpha=False)
    return np.frombuffer(pixmap.samples, dtype=np.uint8).reshape(pixmap.height, pixmap.width).astype(np.float32)


def spread_image(left, right, seed):
    """The two page images side by side as scanned: the lines bend down and the paper darkens
    towards the spine, with a narrow dark shadow in the gutter."""
    rng = np.random.default_rng(seed)
    height = min(left.shape[0], right.shape[0])
    image = np.concatenate([left[:height], right[:height]], axis=1)
    width = image.shape[1]
    spine = left.shape[1]
    xs = np.arange(width)
    distance = np.abs(xs - spine) / spine           # 0 at the spine, 1 at the outer edges
    near = np.clip(1 - distance / 0.22, 0, 1)        # the curved part, a fifth of each page
    # Lines bend: each column is moved down by up to 14 pixels at the spine.
    shift = np.round(14 * near ** 2).astype(int)
    bent = np.full_like(image, 255)
    for x in np.nonzero(shift)[0]:
        bent[shift[x]:, x] = image[:height - shift[x], x]
    bent[:, shift == 0] = image[:, shift == 0]
    paper, ink = 228.0, 22.0
    scanned = paper - (paper - ink) * (1 - bent / 255)
    # The paper darkens towards the spine, and the gutter itself is a dark shadow.
    scanned *= 1 - 0.35 * near ** 3
    scanned *= 1 - 0.75 * np.exp(-((xs - spine) / (0.012 * width)) ** 2)
    scanned += rng.normal(0, 6, scanned.shape)
    out = Image.fromarray(np.clip(scanned, 0, 255).astype(np.uint8), "L")
    buffer = io.BytesIO()
    out.save(buffer, "JPEG", quality=55, optimize=True, dpi=(DPI, DPI))
    return buffer.getvalue(), out.size


def main():
    expected = {}
    for name, (source, indices, right_bound) in SPREADS.items():
        document = fitz.open(os.path.join(DATA, source))
        pages = [document[i] for i in indices]
        left, right = (pages[1], pages[0]) if right_bound else (pages[0], pages[1])
        data, (width, height) = spread_image(page_image(left), page_image(right), seed=len(name))
        output = fitz.open()
        page = output.new_page(width=width * 72 / DPI, height=height * 72 / DPI)
        page.insert_image(page.rect, stream=data)
        output.save(os.path.join(HERE, name), garbage=4, deflate=True)
        expected[name] = {"source": source, "source_pages": [i + 1 for i in indices],
                          "right_bound": right_bound, "pages": [p.get_text() for p in pages]}
    with open(os.path.join(HERE, "spreads.json"), "w", encoding="utf-8") as handle:
        json.dump(expected, handle, ensure_ascii=False, indent=1)
        handle.write("\n")


if __name__ == "__main__":
    main()
