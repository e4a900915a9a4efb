#!/usr/bin/env python3
"""Draws the project's 512x512 icon (a clipboard on a rounded tile) as icon.png."""
import struct
import zlib

N = 512


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def pixel(x, y):
    if not inside_round_rect(x, y, 16, 16, 495, 495, 96):
        return (0, 0, 0, 0)
    if inside_round_rect(x, y, 186, 70, 326, 140, 24):
        return (250, 204, 21, 255)  # the clip
    if inside_round_rect(x, y, 116, 100, 396, 450, 36):
        if 170 <= x <= 342 and any(abs(y - ly) <= 9 for ly in (210, 270, 330)):
            return (148, 163, 184, 255)  # lines of text
        return (248, 250, 252, 255)  # the board
    return (13, 148, 136, 255)  # the tile


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    rows = [[pixel(x, y) for x in range(N)] for y in range(N)]
    with open("icon.png", "wb") as f:
        f.write(png(N, N, rows))
