#!/usr/bin/python3
"""Writes the application icon `app.tomelet`: app.tomelet.svg and PNGs at
48, 128 and 256 px, all from the one drawing below (the sign-in screen's
emblem of three upright books on a warm dark tile).

Run with Debian's python3 (python3-pil) from this folder:
    /usr/bin/python3 make-icons.py
"""
from PIL import Image, ImageDraw

TILE = (56, 44, 38)
ACCENT = (208, 103, 42)
WHITE = (255, 255, 255)
# (x, top, width, colour) in units of the emblem square; the emblem fills the
# middle 72 % of the tile.
SPINES = [(0.10, 0.16, 0.20, WHITE), (0.34, 0.08, 0.22, ACCENT), (0.60, 0.20, 0.18, WHITE)]
INSET, EMBLEM = 0.14, 0.72
TILE_RADIUS = 0.22


def shapes():
    """(kind, x, y, w, h, radius, colour) in units of the icon."""
    out = [("rect", 0.0, 0.0, 1.0, 1.0, TILE_RADIUS, TILE)]
    def u(v):
        return INSET + v * EMBLEM
    for x, top, width, colour in SPINES:
        height = 0.90 - top
        out.append(("rect", u(x), u(top), width * EMBLEM, height * EMBLEM, 0.03 * EMBLEM, colour))
        band = ACCENT if colour == WHITE else WHITE
        out.append(("rect", u(x), u(top + height * 0.18), width * EMBLEM, 0.035 * EMBLEM, 0.0, band))
    out.append(("rect", u(0.06), u(0.90), 0.82 * EMBLEM, 0.05 * EMBLEM, 0.01, WHITE))
    return out


def svg(size=256):
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 {size} {size}">']
    for _, x, y, w, h, r, colour in shapes():
        fill = "#%02x%02x%02x" % colour
        parts.append(f'  <rect x="{x * size:.2f}" y="{y * size:.2f}" width="{w * size:.2f}" height="{h * size:.2f}" '
                     f'rx="{r * size:.2f}" fill="{fill}"/>')
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def png(size):
    scale = 4  # drawn large, then scaled down for smooth edges
    big = size * scale
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    for _, x, y, w, h, r, colour in shapes():
        box = [x * big, y * big, (x + w) * big - 1, (y + h) * big - 1]
        draw.rounded_rectangle(box, radius=r * big, fill=colour + (255,))
    return image.resize((size, size), Image.LANCZOS)


if __name__ == "__main__":
    with open("app.tomelet.svg", "w") as f:
        f.write(svg())
    for size in (48, 128, 256):
        png(size).save(f"app.tomelet-{size}.png", optimize=True)
