#!/usr/bin/env python3
"""Draws the application icon (a white support ring on the product's blue tile) into an .ico
with 32-bit images of 16, 20, 24, 32, 40, 48, 64, 128 and 256 pixels."""
import math
import struct
import sys

SIZES = [16, 20, 24, 32, 40, 48, 64, 128, 256]
BLUE = (25, 131, 203)
WHITE = (255, 255, 255)


def coverage_tile(x, y, size):
    # Rounded square covering the whole image, corner radius a fifth of the side.
    r = size * 0.2
    cx = min(max(x, r), size - r)
    cy = min(max(y, r), size - r)
    return 1.0 if (x - cx) ** 2 + (y - cy) ** 2 <= r * r else 0.0


def ring(x, y, size):
    c = size / 2
    d = math.hypot(x - c, y - c)
    if not (size * 0.19 <= d <= size * 0.34):
        return False
    # Four gaps on the diagonals make it read as a life ring.
    angle = math.degrees(math.atan2(y - c, x - c)) % 90
    return not (38 <= angle <= 52)


def image(size):
    ss = 4 if size < 128 else 2
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            alpha = white = 0.0
            for sy in range(ss):
                for sx in range(ss):
                    x = px + (sx + 0.5) / ss
                    y = py + (sy + 0.5) / ss
                    a = coverage_tile(x, y, size)
                    alpha += a
                    if a and ring(x, y, size):
                        white += 1
            n = ss * ss
            a = alpha / n
            w = white / alpha if alpha else 0.0
            colour = [round(BLUE[i] * (1 - w) + WHITE[i] * w) for i in range(3)]
            row.append((colour[2], colour[1], colour[0], round(a * 255)))
        rows.append(row)
    return rows


def dib(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(image(size)):
        for b, g, r, a in row:
            pixels += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)
    return header + bytes(pixels) + mask


def main():
    out = sys.argv[1]
    images = [dib(s) for s in SIZES]
    data = struct.pack("<HHH", 0, 1, len(SIZES))
    offset = 6 + 16 * len(SIZES)
    for size, img in zip(SIZES, images):
        dim = 0 if size == 256 else size
        data += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(out, "wb") as f:
        f.write(data + b"".join(images))


if __name__ == "__main__":
    main()
