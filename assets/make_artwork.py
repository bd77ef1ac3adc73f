#!/usr/bin/env python3
"""Draws the program's icon and the four pictures of the main window.

Only the standard library is used (zlib and struct write PNG and ICO), so
anyone can regenerate the files: python3 assets/make_artwork.py
The generated files are committed; the build does not run this script.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SS = 4  # samples per pixel along each axis, for smooth edges

FONT = {  # 5 x 7 cells, drawn as squares
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "f": ["00110", "01001", "01000", "11100", "01000", "01000", "01000"],
    "t": ["01000", "01000", "11100", "01000", "01000", "01001", "00110"],
    "g": ["01111", "10001", "10001", "01111", "00001", "10001", "01110"],
    "+": ["00000", "00100", "00100", "11111", "00100", "00100", "00000"],
}


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0.0, 0.0, 0.0, 0.0) for _ in range(w)] for _ in range(h)]

    def fill(self, inside, color):
        """Paints `color` (r, g, b, a in 0..1) where inside(x, y) holds, x and y in pixels."""
        r, g, b, a = color
        for y in range(self.h):
            for x in range(self.w):
                hits = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if inside(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS):
                            hits += 1
                if not hits:
                    continue
                cov = a * hits / (SS * SS)
                dr, dg, db, da = self.px[y][x]
                oa = cov + da * (1 - cov)
                if oa <= 0:
                    continue
                mix = lambda s, d: (s * cov + d * da * (1 - cov)) / oa
                self.px[y][x] = (mix(r, dr), mix(g, dg), mix(b, db), oa)

    def rgba_rows(self):
        for row in self.px:
            yield bytes(int(round(max(0.0, min(1.0, c)) * 255)) for p in row for c in p)


def rounded_rect(x0, y0, x1, y1, radius):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring_top(cx, cy, r_out, r_in, bottom):
    """The upper half of a ring, with straight legs down to `bottom`."""
    def inside(x, y):
        if y <= cy:
            d = (x - cx) ** 2 + (y - cy) ** 2
            return r_in ** 2 <= d <= r_out ** 2
        return y <= bottom and r_in <= abs(x - cx) <= r_out
    return inside


def heart(cx, cy, size):
    def inside(x, y):
        u = (x - cx) / size
        v = -(y - cy) / size
        return (u * u + v * v - 1) ** 3 - u * u * v ** 3 <= 0
    return inside


def text(canvas, s, x, y, cell, color):
    """Block letters; one fill for the whole text, so cells join without seams."""
    def inside(px, py):
        col = math.floor((px - x) / cell)
        row = math.floor((py - y) / cell)
        index, col = divmod(col, 6)
        if not (0 <= index < len(s) and 0 <= row < 7 and col < 5):
            return False
        return FONT[s[index]][row][col] == "1"
    canvas.fill(inside, color)


def hex_color(h, a=1.0):
    return (int(h[0:2], 16) / 255, int(h[2:4], 16) / 255, int(h[4:6], 16) / 255, a)


def png_bytes(canvas):
    raw = b"".join(b"\x00" + row for row in canvas.rgba_rows())
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", canvas.w, canvas.h, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico_bytes(canvases):
    """An ICO file of 32-bit images with alpha (and an empty AND mask)."""
    images = []
    for c in canvases:
        rows = list(c.rgba_rows())
        xor = b"".join(bytes(v for i in range(0, len(row), 4) for v in (row[i + 2], row[i + 1], row[i], row[i + 3]))
                       for row in reversed(rows))
        mask_stride = ((c.w + 31) // 32) * 4
        header = struct.pack("<IiiHHIIiiII", 40, c.w, c.h * 2, 1, 32, 0, len(xor), 0, 0, 0, 0)
        images.append(header + xor + b"\x00" * (mask_stride * c.h))
    out = struct.pack("<HHH", 0, 1, len(canvases))
    offset = 6 + 16 * len(canvases)
    for c, data in zip(canvases, images):
        out += struct.pack("<BBBBHHII", c.w % 256, c.h % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def draw_icon(n):
    c = Canvas(n, n)
    s = n / 64.0
    c.fill(rounded_rect(1 * s, 1 * s, 63 * s, 63 * s, 12 * s), hex_color("1d5c73"))
    c.fill(rounded_rect(3 * s, 3 * s, 61 * s, 32 * s, 10 * s), hex_color("2a7a96", 0.6))
    c.fill(ring_top(32 * s, 26 * s, 14 * s, 8.5 * s, 34 * s), hex_color("d9dee2"))
    c.fill(rounded_rect(14 * s, 30 * s, 50 * s, 56 * s, 5 * s), hex_color("f2b632"))
    c.fill(circle(32 * s, 40 * s, 4.5 * s), hex_color("5a3d08"))
    c.fill(lambda x, y: 38 * s <= y <= 50 * s and abs(x - 32 * s) <= (1.6 + (y / s - 38) * 0.12) * s,
           hex_color("5a3d08"))
    return c


def polygon(points):
    """A convex polygon, its points in clockwise order on screen."""
    edges = list(zip(points, points[1:] + points[:1]))

    def inside(x, y):
        return all((bx - ax) * (y - ay) - (by - ay) * (x - ax) >= 0 for (ax, ay), (bx, by) in edges)
    return inside


def draw_encrypted_file(n):
    """The icon of a ".qor" file: a page with a folded corner and the program's lock."""
    c = Canvas(n, n)
    s = n / 64.0
    page = [(11, 3), (41, 3), (53, 15), (53, 61), (11, 61)]
    c.fill(polygon([(x * s, y * s) for x, y in page]), hex_color("6b7f8a"))
    inner = [(13, 5), (40, 5), (51, 16), (51, 59), (13, 59)]
    c.fill(polygon([(x * s, y * s) for x, y in inner]), hex_color("f4f7f9"))
    c.fill(polygon([(x * s, y * s) for x, y in [(40, 5), (51, 16), (40, 16)]]), hex_color("c9d3d9"))
    c.fill(ring_top(32 * s, 33 * s, 9 * s, 5.5 * s, 40 * s), hex_color("1d5c73"))
    c.fill(rounded_rect(20 * s, 37 * s, 44 * s, 56 * s, 3.5 * s), hex_color("1d5c73"))
    c.fill(circle(32 * s, 44 * s, 3 * s), hex_color("f2b632"))
    c.fill(lambda x, y: 44 * s <= y <= 52 * s and abs(x - 32 * s) <= 1.3 * s, hex_color("f2b632"))
    return c


def draw_social(color, letters, cell):
    c = Canvas(70, 70)
    c.fill(rounded_rect(5, 5, 65, 65, 12), hex_color(color))
    width = (len(letters) * 6 - 1) * cell
    text(c, letters, (70 - width) / 2, (70 - 7 * cell) / 2, cell, hex_color("ffffff"))
    return c


def draw_donate():
    c = Canvas(200, 70)
    c.fill(rounded_rect(4, 8, 196, 62, 14), hex_color("f2b632"))
    c.fill(rounded_rect(4, 8, 196, 34, 14), hex_color("ffd56b", 0.5))
    c.fill(heart(36, 36, 13), hex_color("c0392b"))
    text(c, "DONATE", 62, 24, 3.4, hex_color("4a2f05"))
    return c


def main():
    def save(name, data):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
    save("ZelmoraFileEncryption.ico", ico_bytes([draw_icon(n) for n in (16, 32, 48, 64)]))
    # The desktop's icon theme: the program and the type of its ".qor" files.
    for n in (16, 24, 32, 48, 64, 128, 256):
        folder = os.path.join("hicolor", "%dx%d" % (n, n))
        os.makedirs(os.path.join(HERE, folder, "apps"), exist_ok=True)
        os.makedirs(os.path.join(HERE, folder, "mimetypes"), exist_ok=True)
        save(os.path.join(folder, "apps", "ZelmoraFileEncryption.png"), png_bytes(draw_icon(n)))
        save(os.path.join(folder, "mimetypes", "application-x-zelmora-encrypted.png"),
             png_bytes(draw_encrypted_file(n)))
    save("facebook.png", png_bytes(draw_social("3b5998", "f", 6)))
    save("twitter.png", png_bytes(draw_social("1d9bd8", "t", 6)))
    save("google.png", png_bytes(draw_social("d14836", "g+", 4)))
    save("donate.png", png_bytes(draw_donate()))


if __name__ == "__main__":
    main()
