#!/usr/bin/env python3
"""Draws assets/plexo/logo.png, Plexo's logo, with nothing but the standard library.

The design: a rounded square in a violet-to-blue gradient holding three white interlocking
"layers" (a stack of mod layers seen from the side), anti-aliased by 4x4 supersampling.
Run it again after changing the design; the PNG is committed.
"""
import math
import struct
import sys
import zlib

SIZE = 512
SS = 4  # supersamples per axis


def rounded_square_alpha(x, y, size, radius):
    # distance from the rounded rectangle's boundary, positive inside
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    d = math.hypot(x - cx, y - cy)
    return d <= radius


def in_layer(x, y, cy, half_w, half_h, thickness):
    # a rhombus outline (a flat tile seen in perspective) centred at (SIZE/2, cy)
    dx = abs(x - SIZE / 2) / half_w
    dy = abs(y - cy) / half_h
    s = dx + dy
    return s <= 1.0 and s >= 1.0 - thickness


def in_filled_layer(x, y, cy, half_w, half_h):
    return abs(x - SIZE / 2) / half_w + abs(y - cy) / half_h <= 1.0


def pixel(px, py):
    r = g = b = a = 0.0
    for sy in range(SS):
        for sx in range(SS):
            x = px + (sx + 0.5) / SS
            y = py + (sy + 0.5) / SS
            if not rounded_square_alpha(x, y, SIZE, 112):
                continue
            t = (x + y) / (2 * SIZE)
            cr, cg, cb = (0.49 + (0.20 - 0.49) * t, 0.33 + (0.51 - 0.33) * t, 0.96 + (0.98 - 0.96) * t)
            top = in_filled_layer(x, y, 196, 150, 74)
            mid = in_layer(x, y, 262, 150, 74, 0.22) and not top
            low = in_layer(x, y, 328, 150, 74, 0.22) and not in_filled_layer(x, y, 262, 150, 74)
            if top or mid or low:
                cr, cg, cb = 1.0, 1.0, 1.0
            r += cr
            g += cg
            b += cb
            a += 1.0
    n = SS * SS
    if a == 0:
        return (0, 0, 0, 0)
    return (round(255 * r / a), round(255 * g / a), round(255 * b / a), round(255 * a / n))


def write_png(path, width, height, rows):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "assets/plexo/logo.png"
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    write_png(out, SIZE, SIZE, rows)
