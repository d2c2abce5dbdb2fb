#!/usr/bin/env python3
"""Draws the window icon: a handheld radio with waves on a blue tile.

The PNGs, the SVG and trelvik.ico (the Windows program's icon) next to this
script are its output and are committed; run it again after changing the
picture:  python3 make_icon.py
Pure Python (zlib only), so it runs anywhere the build does. The SVG is drawn
from the same shapes as the PNGs, so the desktop's scalable icon and the
fixed sizes show one picture.
"""
import math
import struct
import zlib
from pathlib import Path

# Shapes in unit coordinates (0..1, y down), painted in this order.
TILE = (0x24, 0x5A, 0x86)
BODY = (0xE8, 0xED, 0xF2)
SCREEN = (0x7F, 0xD1, 0xA0)
SCREEN_EDGE = (0x2B, 0x3A, 0x46)
KEYS = (0x56, 0x68, 0x7A)
WAVES = (0xFF, 0xD2, 0x4A)


SVG_SIZE = 256


def n(v):
    """A unit coordinate in SVG user units, without needless digits."""
    return f"{v * SVG_SIZE:.3f}".rstrip("0").rstrip(".")


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return x0 <= x <= x1 and y0 <= y <= y1 and (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    inside.svg = (f'<rect x="{n(x0)}" y="{n(y0)}" width="{n(x1 - x0)}" height="{n(y1 - y0)}" '
                  f'rx="{n(r)}" fill="{{fill}}"/>')
    return inside


def circle(cx, cy, r):
    def inside(x, y):
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    inside.svg = f'<circle cx="{n(cx)}" cy="{n(cy)}" r="{n(r)}" fill="{{fill}}"/>'
    return inside


def arc(cx, cy, r, width, a0, a1):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > width / 2:
            return False
        a = math.degrees(math.atan2(cy - y, x - cx))
        return a0 <= a <= a1
    # Angles count counter-clockwise with y up; the band ends square.
    def point(a):
        return n(cx + r * math.cos(math.radians(a))), n(cy - r * math.sin(math.radians(a)))
    (sx, sy), (ex, ey) = point(a0), point(a1)
    inside.svg = (f'<path d="M {sx} {sy} A {n(r)} {n(r)} 0 0 0 {ex} {ey}" fill="none" '
                  f'stroke="{{fill}}" stroke-width="{n(width)}" stroke-linecap="butt"/>')
    return inside


tile = rounded_rect(0.04, 0.04, 0.96, 0.96, 0.18)


def on_tile(shape):
    def inside(x, y):
        return tile(x, y) and shape(x, y)
    inside.svg = shape.svg.replace("/>", ' clip-path="url(#tile)"/>')
    return inside


SHAPES = [
    (tile, TILE),
    (rounded_rect(0.25, 0.20, 0.32, 0.42, 0.03), BODY),     # antenna
    (rounded_rect(0.20, 0.36, 0.56, 0.92, 0.07), BODY),     # body
    (rounded_rect(0.25, 0.42, 0.51, 0.57, 0.02), SCREEN_EDGE),
    (rounded_rect(0.27, 0.44, 0.49, 0.55, 0.01), SCREEN),
] + [
    (circle(0.30 + 0.08 * col, 0.665 + 0.075 * row, 0.024), KEYS)
    for row in range(3) for col in range(3)
] + [
    (on_tile(arc(0.285, 0.22, r, 0.045, -25, 40)), WAVES) for r in (0.13, 0.215, 0.30)
]


def render(size, samples):
    rows = []
    step = 1.0 / (size * samples)
    for py in range(size):
        row = bytearray([0])  # filter type None
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                y = (py * samples + sy + 0.5) * step
                for sx in range(samples):
                    x = (px * samples + sx + 0.5) * step
                    colour = None
                    for inside, fill in reversed(SHAPES):
                        if inside(x, y):
                            colour = fill
                            break
                    if colour:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 1
            n = acc[3]
            if n:
                row += bytes([acc[0] // n, acc[1] // n, acc[2] // n, 255 * n // (samples * samples)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png_bytes(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    return png + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")


def write_png(path, size, rows):
    Path(path).write_bytes(png_bytes(size, rows))


def dib_bytes(size, rows):
    """A 32-bit icon image as Windows stores it: bottom-up BGRA rows, then
    the 1-bit AND mask (all zero: the alpha channel decides)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for px in range(size):
            r, g, b, a = row[1 + 4 * px:5 + 4 * px]
            pixels += bytes([b, g, r, a])
    mask_row = ((size + 31) // 32) * 4
    return header + bytes(pixels) + bytes(mask_row * size)


def write_ico(path, images):
    """images: (size, bytes) pairs; 256 is stored as PNG, the rest as DIBs."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    Path(path).write_bytes(out)


def write_svg(path):
    def hex_colour(rgb):
        return "#" + "".join(f"{c:02x}" for c in rgb)
    tile_rect = tile.svg.replace(' fill="{fill}"', "")
    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{SVG_SIZE}" height="{SVG_SIZE}" '
        f'viewBox="0 0 {SVG_SIZE} {SVG_SIZE}">',
        f'  <defs><clipPath id="tile">{tile_rect}</clipPath></defs>',
    ]
    lines += ["  " + inside.svg.format(fill=hex_colour(fill)) for inside, fill in SHAPES]
    lines.append("</svg>")
    Path(path).write_text("\n".join(lines) + "\n")


# The sizes the desktop's icon theme gets; 48 and 256 also go into the program.
PNG_SIZES = ((16, 8), (32, 8), (48, 6), (64, 6), (128, 4), (256, 3))

if __name__ == "__main__":
    here = Path(__file__).resolve().parent
    rendered = {size: render(size, samples) for size, samples in PNG_SIZES}
    for size in rendered:
        write_png(here / f"trelvik-{size}.png", size, rendered[size])
    write_svg(here / "trelvik.svg")
    # Windows: the small sizes as images of its own kind, 256 as PNG.
    write_ico(here / "trelvik.ico", [(size, dib_bytes(size, rendered[size])) for size in (16, 32, 48)]
              + [(256, png_bytes(256, rendered[256]))])
