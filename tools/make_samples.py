#!/usr/bin/env python3
"""Writes the animated GIFs in samples/ that the player shows out of the box.

Run from the project root: python3 tools/make_samples.py
"""
import math
import struct
from pathlib import Path


def lzw(pixels, min_code_size):
    """Standard GIF LZW: clear first, a new clear whenever the table is full, end code last."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out, acc, nbits = bytearray(), 0, 0
    width = min_code_size + 1

    def put(code):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    table, nxt = {}, end + 1
    put(clear)
    prefix = pixels[0]
    for p in pixels[1:]:
        key = (prefix, p)
        if key in table:
            prefix = table[key]
            continue
        put(prefix)
        if nxt < 4096:
            table[key] = nxt
            nxt += 1
            if nxt > (1 << width) and width < 12:
                width += 1
        else:
            put(clear)
            table, nxt, width = {}, end + 1, min_code_size + 1
        prefix = p
    put(prefix)
    put(end)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def sub_blocks(data):
    return b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255]
                    for i in range(0, len(data), 255)) + b"\0"


def gif(width, height, palette, frames, background=0):
    """frames: (pixels, delay_cs, disposal, transparent_index or None, interlaced)."""
    packed = 0xF7  # global table of 256 entries
    table = b"".join(bytes(c) for c in palette) + bytes(3 * (256 - len(palette)))
    body = bytearray(b"GIF89a" + struct.pack("<HHBBB", width, height, packed, background, 0) + table)
    body += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop forever
    for pixels, delay, disposal, transparent, interlaced in frames:
        flags = (disposal << 2) | (transparent is not None)
        body += struct.pack("<BBBBHBB", 0x21, 0xF9, 4, flags, delay, transparent or 0, 0)
        rows = [pixels[y * width:(y + 1) * width] for y in range(height)]
        if interlaced:
            order = [y for start, step in ((0, 8), (4, 8), (2, 4), (1, 2))
                     for y in range(start, height, step)]
            rows = [rows[y] for y in order]
        body += struct.pack("<BHHHHB", 0x2C, 0, 0, width, height, 0x40 if interlaced else 0)
        body += b"\x08" + sub_blocks(lzw([p for row in rows for p in row], 8))
    return bytes(body + b"\x3B")


def spinner():
    size = 64
    palette = [(255, 255, 255)] + [(int(127 + 127 * math.cos(i / 8)), int(127 + 127 * math.sin(i / 5)), 200)
                                    for i in range(1, 48)]
    frames = []
    for f in range(12):
        angle = f * math.pi / 6
        pixels = []
        for y in range(size):
            for x in range(size):
                dx, dy = x - size / 2 + 0.5, y - size / 2 + 0.5
                r = math.hypot(dx, dy)
                a = (math.atan2(dy, dx) - angle) % (2 * math.pi)
                pixels.append(1 + int(a / (2 * math.pi) * 46) if 10 < r < 30 else 0)
        frames.append((pixels, 8, 1, None, False))
    return gif(size, size, palette, frames)


def bouncing_ball():
    w, h = 96, 64
    palette = [(230, 240, 255), (220, 60, 40), (120, 20, 10), (40, 120, 40)]
    frames = []
    for f in range(16):
        t = f / 16
        cx, cy = 12 + t * 72, 52 - abs(math.sin(t * 2 * math.pi)) * 38
        pixels = []
        for y in range(h):
            for x in range(w):
                d = math.hypot(x - cx, y - cy)
                pixels.append(3 if y >= 60 else 1 if d < 8 else 2 if d < 9.5 else 0)
        frames.append((pixels, 6, 2, None, f % 2 == 1))
    return gif(w, h, palette, frames)


def colour_waves():
    size = 48
    palette = [(int(127 + 127 * math.sin(i * 2 * math.pi / 64)),
                int(127 + 127 * math.sin(i * 2 * math.pi / 64 + 2)),
                int(127 + 127 * math.sin(i * 2 * math.pi / 64 + 4))) for i in range(64)]
    frames = []
    for f in range(16):
        pixels = [int(32 + 16 * math.sin((x + 2 * f) / 5) + 15 * math.cos((y - f) / 4)) % 64
                  for y in range(size) for x in range(size)]
        frames.append((pixels, 10, 0, None, False))
    return gif(size, size, palette, frames)


if __name__ == "__main__":
    out = Path(__file__).resolve().parent.parent / "samples"
    out.mkdir(exist_ok=True)
    for name, make in (("spinner", spinner), ("bouncing-ball", bouncing_ball),
                       ("colour-waves", colour_waves)):
        (out / f"{name}.gif").write_bytes(make())
