#!/usr/bin/env python3
"""Draws the installer's icon (selfpatch.ico beside this file): a blue tile with a
white arrow coming down onto a tray, at 16, 32 and 48 pixels, 32-bit with alpha.
The 32 and 48 pixel images are stored as PNG, which Windows reads in icons since
Vista: a few hundred bytes instead of 4 and 9 KiB, in every installer a user
downloads. The 16 pixel one stays a bitmap.

Run it again after changing the drawing; the .ico is kept in the repository so
that a build needs no Python.
"""
import os
import struct
import zlib

BLUE = (0x1E, 0x5A, 0xC8)  # R, G, B
DARK = (0x12, 0x3A, 0x86)
WHITE = (0xFF, 0xFF, 0xFF)


def pixel(x, y, n):
    """The colour (R, G, B, A) of pixel (x, y), y from the top, in an n x n icon."""
    u, v = (x + 0.5) / n, (y + 0.5) / n  # centre of the pixel in 0..1
    r = 0.18  # corner radius of the tile
    cx = min(max(u, r), 1 - r)
    cy = min(max(v, r), 1 - r)
    if (u - cx) ** 2 + (v - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    edge = min(u, v, 1 - u, 1 - v)
    colour = DARK if edge < 1.2 / n else BLUE
    # The arrow: a shaft and a head pointing down.
    if 0.42 <= u <= 0.58 and 0.14 <= v <= 0.50:
        colour = WHITE
    if 0.44 <= v <= 0.68 and abs(u - 0.5) <= (0.68 - v) * 1.15:
        colour = WHITE
    # The tray under it.
    if 0.74 <= v <= 0.84 and 0.2 <= u <= 0.8:
        colour = WHITE
    if 0.62 <= v <= 0.84 and (0.2 <= u <= 0.28 or 0.72 <= u <= 0.8):
        colour = WHITE
    return colour + (0xFF,)


def image(n):
    """One icon image: BITMAPINFOHEADER (double height), BGRA rows bottom-up, AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    mask_rows = []
    mask_stride = ((n + 31) // 32) * 4
    for y in reversed(range(n)):
        row = bytearray()
        mask = bytearray(mask_stride)
        for x in range(n):
            r, g, b, a = pixel(x, y, n)
            row += bytes((b, g, r, a))
            if a == 0:
                mask[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
        mask_rows.append(bytes(mask))
    return header + b"".join(rows) + b"".join(mask_rows)


def png(n):
    """One icon image as a PNG file: 8-bit RGBA rows, top-down."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + b"".join(bytes(pixel(x, y, n)) for x in range(n)) for y in range(n))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    sizes = (16, 32, 48)
    images = [image(n) if n < 32 else png(n) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for n, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "selfpatch.ico")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
