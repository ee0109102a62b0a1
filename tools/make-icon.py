#!/usr/bin/env python3
"""Draws the program's icon, a padlock with a quill behind it, and writes app/res/quillock.ico.

Usage: python3 tools/make-icon.py [output.ico]

Only the standard library is used (zlib and struct): every image is drawn from a few shapes
described in a unit square, sampled several times per pixel for smooth edges, so each size is
drawn afresh rather than scaled down. The outlines keep at least one pixel at the small sizes.

The file holds six 32-bit images with alpha, largest first: 256 (stored as PNG, as Windows
expects for that size), then 128, 64, 48, 32 and 16 as uncompressed bitmaps with their AND mask.
The output depends on nothing but this script, so running it again gives the same bytes.
"""

import math
import os
import struct
import sys
import zlib

SIZES = [256, 128, 64, 48, 32, 16]

NAVY = (0x1C, 0x26, 0x48)
STEEL_LIGHT = (0xD9, 0xDE, 0xE6)
STEEL_DARK = (0x8A, 0x93, 0xA3)
GOLD_LIGHT = (0xF7, 0xC9, 0x4A)
GOLD_DARK = (0xC9, 0x86, 0x1A)
KEYHOLE = (0x3A, 0x24, 0x10)
VANE = (0xFB, 0xF8, 0xEE)
VANE_SHADE = (0xD8, 0xDF, 0xEE)
SHAFT = (0x5B, 0x3A, 0x1E)

# The quill runs from its nib (lower left, hidden behind the lock) to its tip (upper right).
NIB = (0.20, 0.98)
TIP = (0.92, 0.07)


def mix(a, b, t):
    t = min(1.0, max(0.0, t))
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def rounded_rect(x, y, left, top, right, bottom, radius, grow=0.0):
    left, top, right, bottom, radius = left - grow, top - grow, right + grow, bottom + grow, radius + grow
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def quill_coords(x, y):
    ax, ay = NIB
    bx, by = TIP
    dx, dy = bx - ax, by - ay
    length = math.hypot(dx, dy)
    ux, uy = dx / length, dy / length
    px, py = x - ax, y - ay
    u = (px * ux + py * uy) / length
    v = (-px * uy + py * ux) / length  # positive: left of the shaft seen from the nib
    return u, v


def vane_half_width(u, side):
    start = 0.30
    if u <= start or u >= 1.0:
        return 0.0
    t = (u - start) / (1.0 - start)
    width = 0.15 if side > 0 else 0.10
    return width * math.sin(math.pi * t) ** 0.7 * (1.0 - 0.25 * t)


def in_vane(x, y, grow=0.0):
    u, v = quill_coords(x, y)
    w = vane_half_width(u, v)
    if w <= 0.0:
        # The rounded tip: a little beyond the end when grown for the outline.
        return grow > 0.0 and 0.99 <= u <= 1.0 + grow and abs(v) <= grow
    return abs(v) <= w + grow


def in_shaft(x, y, width):
    u, v = quill_coords(x, y)
    return -0.02 <= u <= 0.97 and abs(v) <= width * (1.0 - 0.5 * u)


SHACKLE_CENTRE = (0.5, 0.40)
SHACKLE_OUTER = 0.245
SHACKLE_INNER = 0.150
SHACKLE_BOTTOM = 0.56


def in_shackle(x, y, grow=0.0):
    cx, cy = SHACKLE_CENTRE
    outer, inner = SHACKLE_OUTER + grow, SHACKLE_INNER - grow
    if y <= cy:
        d = math.hypot(x - cx, y - cy)
        return inner <= d <= outer
    if y > SHACKLE_BOTTOM:
        return False
    return (cx - outer <= x <= cx - inner) or (cx + inner <= x <= cx + outer)


BODY = (0.14, 0.47, 0.86, 0.93, 0.09)


def in_body(x, y, grow=0.0):
    return rounded_rect(x, y, *BODY, grow=grow)


def in_keyhole(x, y):
    if (x - 0.5) ** 2 + (y - 0.64) ** 2 <= 0.062 ** 2:
        return True
    if 0.64 <= y <= 0.81:
        half = 0.030 + (y - 0.64) * 0.12
        return abs(x - 0.5) <= half
    return False


def layers(size):
    """The shapes from back to front: (inside test, colour at a point)."""
    stroke = max(0.018, 1.0 / size)
    shaft = max(0.014, 0.6 / size)
    return [
        (lambda x, y: in_vane(x, y, stroke), lambda x, y: NAVY),
        (lambda x, y: in_vane(x, y), lambda x, y: VANE if quill_coords(x, y)[1] > 0 else VANE_SHADE),
        (lambda x, y: in_shaft(x, y, shaft), lambda x, y: SHAFT),
        (lambda x, y: in_shackle(x, y, stroke), lambda x, y: NAVY),
        (lambda x, y: in_shackle(x, y), lambda x, y: mix(STEEL_LIGHT, STEEL_DARK, abs(x - 0.5) / 0.25)),
        (lambda x, y: in_body(x, y, stroke), lambda x, y: NAVY),
        (lambda x, y: in_body(x, y), lambda x, y: mix(GOLD_LIGHT, GOLD_DARK, (y - 0.47) / 0.46)),
        (in_keyhole, lambda x, y: KEYHOLE),
    ]


def render(size):
    """Returns size*size RGBA tuples, top row first, straight (not premultiplied) alpha."""
    samples = 4 if size <= 128 else 3
    shapes = layers(size)
    offsets = [(i + 0.5) / samples for i in range(samples)]
    pixels = []
    for py in range(size):
        for px in range(size):
            cx, cy = (px + 0.5) / size, (py + 0.5) / size
            # Premultiplied "over" of each layer, its coverage measured by the samples.
            r = g = b = a = 0.0
            coverage = []
            for inside, _ in shapes:
                hits = 0
                for oy in offsets:
                    y = (py + oy) / size
                    for ox in offsets:
                        if inside((px + ox) / size, y):
                            hits += 1
                coverage.append(hits / (samples * samples))
            for (inside, colour), c in zip(shapes, coverage):
                if c == 0.0:
                    continue
                cr, cg, cb = colour(cx, cy)
                r = cr * c + r * (1.0 - c)
                g = cg * c + g * (1.0 - c)
                b = cb * c + b * (1.0 - c)
                a = 255.0 * c + a * (1.0 - c)
            if a > 0.0:
                scale = 255.0 / a
                pixels.append((round(r * scale), round(g * scale), round(b * scale), round(a)))
            else:
                pixels.append((0, 0, 0, 0))
    return pixels


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for y in range(size):
        raw.append(0)  # filter: none
        for r, g, b, a in pixels[y * size:(y + 1) * size]:
            raw += bytes((r, g, b, a))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def dib(size, pixels):
    """A 32-bit icon bitmap: header (double height: colour + mask), BGRA rows and the AND mask,
    both bottom row first; the mask marks the fully transparent pixels for old renderers."""
    mask_row = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, size * size * 4 + mask_row * size,
                         0, 0, 0, 0)
    colour = bytearray()
    mask = bytearray()
    for y in reversed(range(size)):
        row = pixels[y * size:(y + 1) * size]
        for r, g, b, a in row:
            colour += bytes((b, g, r, a))
        bits = bytearray(mask_row)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def icon(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return directory + entries + b"".join(data for _, data in images)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "app", "res", "quillock.ico")
    images = []
    for size in SIZES:
        pixels = render(size)
        images.append((size, png(size, pixels) if size >= 256 else dib(size, pixels)))
    with open(out, "wb") as f:
        f.write(icon(images))
    print(f"wrote {os.path.normpath(out)}: {', '.join(str(s) for s in SIZES)} px")


if __name__ == "__main__":
    main()
