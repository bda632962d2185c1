#!/usr/bin/env python3
"""Draws the launcher's pictures as TGA files: box art, controller pictures, brand marks, the verdict icons,
the memory card and the cartridges of other consoles' accessory tiles. Every picture is made of a few anti-aliased shapes; the controller picture without
alpha is drawn on a key colour (its first pixel) that the launcher makes transparent. The key is the dark
panel tone of the launcher's theme, so the anti-aliased edges blend into what the picture is drawn on.

Usage: draw_launcher_images.py OUTPUT_DIR
"""
import math
import os
import struct
import sys

KEY = (18, 24, 38)


def tga(path, width, height, pixels, alpha):
    """Writes an uncompressed true-colour TGA, top row first (image descriptor bit 5)."""
    depth = 32 if alpha else 24
    descriptor = 0x20 | (8 if alpha else 0)
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, depth, descriptor)
    body = bytearray()
    for r, g, b, a in pixels:
        body += bytes((b, g, r, a)) if alpha else bytes((b, g, r))
    with open(path, "wb") as f:
        f.write(header + bytes(body))


class Canvas:
    def __init__(self, width, height, fill):
        self.w, self.h = width, height
        self.px = [list(fill) for _ in range(width * height)]

    def shape(self, coverage, colour):
        """Blends colour over the canvas where coverage(x, y) (0..1, sampled at pixel centres) is set."""
        r, g, b, a = colour
        for y in range(self.h):
            for x in range(self.w):
                c = coverage(x + 0.5, y + 0.5) * a / 255.0
                if c <= 0.0:
                    continue
                p = self.px[y * self.w + x]
                out_a = c + p[3] / 255.0 * (1.0 - c)
                if out_a <= 0.0:
                    continue
                for i, v in enumerate((r, g, b)):
                    p[i] = int(round((v * c + p[i] * (p[3] / 255.0) * (1.0 - c)) / out_a))
                p[3] = int(round(out_a * 255))

    def pixels(self):
        return [tuple(p) for p in self.px]


def edge(d):
    """Coverage from a signed distance in pixels (negative inside), one pixel of anti-aliasing."""
    return max(0.0, min(1.0, 0.5 - d))


def circle(cx, cy, radius):
    return lambda x, y: edge(math.hypot(x - cx, y - cy) - radius)


def ring(cx, cy, radius, width):
    return lambda x, y: edge(abs(math.hypot(x - cx, y - cy) - radius) - width / 2)


def rounded_rect(x0, y0, x1, y1, radius):
    def cover(x, y):
        qx = max(x0 + radius - x, x - (x1 - radius), 0.0)
        qy = max(y0 + radius - y, y - (y1 - radius), 0.0)
        outside = math.hypot(qx, qy) - radius
        inside = max(x0 - x, x - x1, y0 - y, y - y1)
        return edge(outside if (qx > 0 and qy > 0) else inside)
    return cover


def segment(ax, ay, bx, by, width):
    def cover(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return edge(math.hypot(x - (ax + t * dx), y - (ay + t * dy)) - width / 2)
    return cover


def union(*shapes):
    return lambda x, y: max(s(x, y) for s in shapes)


def controller(canvas, body, accent, face):
    w, h = canvas.w, canvas.h
    grips = union(circle(w * 0.24, h * 0.62, h * 0.30), circle(w * 0.76, h * 0.62, h * 0.30),
                  rounded_rect(w * 0.18, h * 0.22, w * 0.82, h * 0.66, h * 0.18))
    canvas.shape(grips, body)
    # D-pad on the left, four face buttons on the right, two sticks below.
    cx, cy, arm = w * 0.24, h * 0.44, h * 0.10
    canvas.shape(union(rounded_rect(cx - arm * 1.6, cy - arm * 0.5, cx + arm * 1.6, cy + arm * 0.5, 3),
                       rounded_rect(cx - arm * 0.5, cy - arm * 1.6, cx + arm * 0.5, cy + arm * 1.6, 3)), face)
    bx, by, step = w * 0.76, h * 0.44, h * 0.11
    for dx, dy in ((0, -1), (1, 0), (0, 1), (-1, 0)):
        canvas.shape(circle(bx + dx * step, by + dy * step, h * 0.055), accent)
    for sx in (0.38, 0.62):
        canvas.shape(circle(w * sx, h * 0.66, h * 0.085), face)
    canvas.shape(rounded_rect(w * 0.44, h * 0.36, w * 0.56, h * 0.40, 2), face)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    blue = (46, 125, 255, 255)
    navy = (22, 29, 46, 255)
    light = (214, 221, 235, 255)
    grey = (126, 138, 163, 255)

    # Default box art: a disc on a dark case.
    c = Canvas(240, 300, (0, 0, 0, 0))
    c.shape(rounded_rect(4, 4, 236, 296, 14), (18, 24, 38, 255))
    c.shape(circle(120, 150, 92), (58, 72, 104, 255))
    c.shape(ring(120, 150, 70, 6), blue)
    c.shape(circle(120, 150, 18), (18, 24, 38, 255))
    tga(os.path.join(out, "boxart.tga"), c.w, c.h, c.pixels(), True)

    # Controller pictures: the default one has no alpha and is keyed by its first (magenta) pixel.
    c = Canvas(320, 200, KEY + (255,))
    controller(c, light, blue, navy)
    tga(os.path.join(out, "pad.tga"), c.w, c.h, c.pixels(), False)
    for name, accent in (("pad_analog.tga", blue), ("pad_digital.tga", grey)):
        c = Canvas(320, 200, (0, 0, 0, 0))
        controller(c, light, accent, navy)
        tga(os.path.join(out, name), c.w, c.h, c.pixels(), True)

    # Brand marks: four rings for the PS1 theme, a single mark otherwise.
    c = Canvas(64, 64, (0, 0, 0, 0))
    for (x, y), col in zip(((20, 20), (44, 20), (20, 44), (44, 44)),
                           (blue, (255, 90, 90, 255), (90, 220, 150, 255), (250, 190, 60, 255))):
        c.shape(ring(x, y, 9, 4), col)
    tga(os.path.join(out, "brand_psx.tga"), c.w, c.h, c.pixels(), True)
    c = Canvas(64, 64, (0, 0, 0, 0))
    c.shape(rounded_rect(8, 8, 56, 56, 12), (154, 92, 255, 255))
    c.shape(segment(22, 42, 32, 22, 6), (255, 255, 255, 255))
    c.shape(segment(32, 22, 42, 42, 6), (255, 255, 255, 255))
    tga(os.path.join(out, "brand_mark.tga"), c.w, c.h, c.pixels(), True)

    # Verdict icons.
    ok, warn, bad, none = (70, 227, 155, 255), (245, 178, 60, 255), (235, 87, 87, 255), grey
    white = (255, 255, 255, 255)
    icons = {
        "verdict_ok.tga": (ok, [segment(19, 33, 28, 42, 5), segment(28, 42, 45, 23, 5)]),
        "verdict_warn.tga": (warn, [segment(32, 18, 32, 36, 5), circle(32, 45, 3.2)]),
        "verdict_bad.tga": (bad, [segment(22, 22, 42, 42, 5), segment(42, 22, 22, 42, 5)]),
        "verdict_none.tga": (none, [segment(22, 32, 42, 32, 5)]),
    }
    for name, (colour, marks) in icons.items():
        c = Canvas(64, 64, (0, 0, 0, 0))
        c.shape(circle(32, 32, 28), colour)
        for m in marks:
            c.shape(m, white)
        tga(os.path.join(out, name), c.w, c.h, c.pixels(), True)

    # Memory card: a notched card with its label and contacts.
    c = Canvas(96, 128, (0, 0, 0, 0))
    c.shape(rounded_rect(8, 6, 88, 122, 8), (70, 78, 96, 255))
    c.shape(rounded_rect(16, 18, 80, 62, 5), light)
    c.shape(rounded_rect(20, 24, 76, 30, 2), blue)
    for i in range(6):
        c.shape(rounded_rect(18 + i * 10, 100, 24 + i * 10, 116, 1.5), (214, 180, 90, 255))
    tga(os.path.join(out, "memcard.tga"), c.w, c.h, c.pixels(), True)

    # Handheld cartridges of the Transfer Pak tiles: an empty slot outline, then four label colours.
    c = Canvas(80, 88, (0, 0, 0, 0))
    for a, b in (((8, 8), (72, 8)), ((72, 8), (72, 80)), ((72, 80), (8, 80)), ((8, 80), (8, 8))):
        c.shape(segment(a[0], a[1], b[0], b[1], 3), grey)
    c.shape(segment(28, 44, 52, 44, 4), grey)
    c.shape(segment(40, 32, 40, 56, 4), grey)
    tga(os.path.join(out, "cart_empty.tga"), c.w, c.h, c.pixels(), True)
    for name, label in (("cart_red.tga", (226, 64, 58, 255)), ("cart_blue.tga", (58, 108, 226, 255)),
                        ("cart_yellow.tga", (238, 196, 52, 255)), ("cart_green.tga", (64, 184, 96, 255))):
        c = Canvas(80, 88, (0, 0, 0, 0))
        c.shape(union(rounded_rect(6, 4, 74, 84, 5), rounded_rect(6, 4, 74, 20, 2)), (150, 156, 168, 255))
        c.shape(rounded_rect(14, 22, 66, 62, 3), label)
        c.shape(rounded_rect(20, 28, 60, 34, 2), (255, 255, 255, 200))
        for i in range(7):
            c.shape(rounded_rect(14 + i * 8, 72, 18 + i * 8, 84, 1), (214, 180, 90, 255))
        tga(os.path.join(out, name), c.w, c.h, c.pixels(), True)


if __name__ == "__main__":
    main()
