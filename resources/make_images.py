#!/usr/bin/env python3
"""Draws Brackwell's images: the tray glyph and its not-ready variant (as a picture and as
a symbolic icon), the fallback account picture and the 36 frames of the lock-screen radar.

Regenerate them (from any directory) with

    python3 resources/make_images.py

which writes tray.png, tray-not-ready.png, avatar.png and radar1.png .. radar36.png beside
this script, and desktop/org.brackwell.Brackwell-not-ready-symbolic.svg.
Only the Python standard library is used: every shape is a signed-distance function,
turned into anti-aliased coverage per pixel, composited and written as an RGBA PNG
with zlib.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


# --- PNG ------------------------------------------------------------------------------

def write_png(path, width, height, pixels):
    """pixels: list of rows, each a list of (r, g, b, a) floats in 0..1, straight alpha."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter: none
        for r, g, b, a in row:
            raw += bytes(max(0, min(255, round(v * 255))) for v in (r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


# --- shapes as signed distances (negative inside), coverage and compositing -------------

def coverage(distance):
    return max(0.0, min(1.0, 0.5 - distance))


def circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def ring(px, py, cx, cy, r, width):
    return abs(math.hypot(px - cx, py - cy) - r) - width / 2


def segment(px, py, ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy)) - width / 2


def rounded_box(px, py, cx, cy, half_w, half_h, r):
    qx = abs(px - cx) - (half_w - r)
    qy = abs(py - cy) - (half_h - r)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def over(dst, colour, alpha):
    """Paints colour at alpha over dst, both straight alpha."""
    if alpha <= 0:
        return dst
    r, g, b = colour
    dr, dg, db, da = dst
    out_a = alpha + da * (1 - alpha)
    if out_a <= 0:
        return (0.0, 0.0, 0.0, 0.0)
    k = da * (1 - alpha)
    return ((r * alpha + dr * k) / out_a, (g * alpha + dg * k) / out_a, (b * alpha + db * k) / out_a, out_a)


def blank(width, height):
    return [[(0.0, 0.0, 0.0, 0.0)] * width for _ in range(height)]


# --- the radar --------------------------------------------------------------------------

RADAR_SIZE = 220
RADAR_CENTRE = RADAR_SIZE / 2
RADAR_RADIUS = 104
RING_RADII = (26, 52, 78)
GLOW_DEGREES = 90
FRAMES = 36

SCREEN = (0.02, 0.12, 0.07)
GRID = (0.24, 0.86, 0.47)
BEAM = (0.55, 1.0, 0.68)


def radar_background():
    """Dark translucent disc, rings and cross hairs: the same in every frame."""
    c = RADAR_CENTRE
    image = blank(RADAR_SIZE, RADAR_SIZE)
    for y in range(RADAR_SIZE):
        py = y + 0.5
        row = image[y]
        for x in range(RADAR_SIZE):
            px = x + 0.5
            disc = coverage(circle(px, py, c, c, RADAR_RADIUS))
            if disc <= 0:
                continue
            pixel = over(row[x], SCREEN, 0.55 * disc)
            for r in RING_RADII:
                pixel = over(pixel, GRID, 0.55 * coverage(ring(px, py, c, c, r, 1.4)))
            cross = min(abs(px - c), abs(py - c)) - 0.5
            pixel = over(pixel, GRID, 0.28 * coverage(cross) * disc)
            pixel = over(pixel, GRID, 0.95 * coverage(ring(px, py, c, c, RADAR_RADIUS - 1.2, 2.4)))
            row[x] = pixel
    return image


def radar_frame(background, degrees):
    """The beam at `degrees` clockwise from twelve o'clock, its afterglow trailing."""
    c = RADAR_CENTRE
    theta = math.radians(degrees)
    tip_x = c + math.sin(theta) * (RADAR_RADIUS - 2)
    tip_y = c - math.cos(theta) * (RADAR_RADIUS - 2)
    image = [list(row) for row in background]
    for y in range(RADAR_SIZE):
        py = y + 0.5
        row = image[y]
        for x in range(RADAR_SIZE):
            px = x + 0.5
            disc = coverage(circle(px, py, c, c, RADAR_RADIUS - 2))
            if disc <= 0:
                continue
            pixel = row[x]
            # How far the beam has travelled past this pixel, in degrees.
            angle = math.degrees(math.atan2(px - c, c - py)) % 360
            behind = (degrees - angle) % 360
            if behind <= GLOW_DEGREES:
                fade = 1 - behind / GLOW_DEGREES
                pixel = over(pixel, GRID, 0.5 * fade * fade * disc)
            pixel = over(pixel, BEAM, coverage(segment(px, py, c, c, tip_x, tip_y, 2.2)))
            pixel = over(pixel, BEAM, coverage(circle(px, py, c, c, 3.5)))
            row[x] = pixel
    return image


# --- the fallback account picture -------------------------------------------------------

def avatar():
    size = 256
    c = size / 2
    backdrop = (0.78, 0.80, 0.83)
    figure = (0.98, 0.98, 0.99)
    image = blank(size, size)
    for y in range(size):
        py = y + 0.5
        for x in range(size):
            px = x + 0.5
            disc = coverage(circle(px, py, c, c, c - 1))
            if disc <= 0:
                continue
            pixel = over((0.0, 0.0, 0.0, 0.0), backdrop, disc)
            head = coverage(circle(px, py, c, 100, 46))
            # Shoulders: an ellipse, approximated by scaling the distance to a circle.
            sx, sy = (px - c) / 88, (py - 262) / 96
            shoulders = coverage((math.hypot(sx, sy) - 1) * 88)
            pixel = over(pixel, figure, max(head, shoulders) * disc)
            image[y][x] = pixel
    return size, image


# --- the tray glyph ----------------------------------------------------------------------
# A padlock, black on transparent, drawn at 44 by 44: the desktop program takes its shape
# and paints it in the colour of its state. The not-ready variant is struck through from
# top left to bottom right, with a gap cut out of the padlock on each side of the stroke
# and no keyhole (the stroke runs where it was).

TRAY_SIZE = 44
TRAY_SLASH = ((5.0, 5.0), (39.0, 39.0))  # along the diagonal through the padlock's middle
TRAY_SLASH_WIDTH = 4.0
TRAY_SLASH_GAP = 3.0


def padlock(px, py, keyhole=True):
    """The padlock's signed distance in the 44 by 44 picture."""
    body = rounded_box(px, py, 22, 30, 14, 11, 3.5)
    if keyhole:
        # A round head and a short slot, cut out of the body.
        hole = min(circle(px, py, 22, 28, 3.2), segment(px, py, 22, 28, 22, 34.5, 3.0))
        body = max(body, -hole)
    # Shackle: the upper half of a ring and two legs into the body.
    if py <= 15:
        shackle = ring(px, py, 22, 15, 9, 4)
    else:
        shackle = min(segment(px, py, 13, 15, 13, 20, 4), segment(px, py, 31, 15, 31, 20, 4))
    return min(body, shackle)


def tray(not_ready=False):
    """The padlock for the status bar, or its struck-through not-ready variant."""
    ink = (0.0, 0.0, 0.0)
    (ax, ay), (bx, by) = TRAY_SLASH
    image = blank(TRAY_SIZE, TRAY_SIZE)
    for y in range(TRAY_SIZE):
        py = y + 0.5
        for x in range(TRAY_SIZE):
            px = x + 0.5
            if not_ready:
                shape = max(padlock(px, py, keyhole=False),
                            -segment(px, py, ax, ay, bx, by, TRAY_SLASH_WIDTH + 2 * TRAY_SLASH_GAP))
                shape = min(shape, segment(px, py, ax, ay, bx, by, TRAY_SLASH_WIDTH))
            else:
                shape = padlock(px, py)
            image[y][x] = over(image[y][x], ink, coverage(shape))
    return TRAY_SIZE, image


# --- the not-ready symbolic icon ----------------------------------------------------------
# The padlock of desktop/org.brackwell.Brackwell-symbolic.svg (16 by 16), struck through as
# the picture above is. A desktop recolours a symbolic icon path by path and may replace
# every fill, masks and clip paths included, so the gaps beside the stroke are cut out of
# the outlines here: the arcs become polygons, clipped to each side of the stroke.

SYMBOLIC_SLASH = ((2.0, 2.0), (14.0, 14.0))
SYMBOLIC_SLASH_WIDTH = 1.5
SYMBOLIC_SLASH_GAP = 1.0
SYMBOLIC_COLOUR = "#808080"  # shows on light and dark panels alike where nobody recolours it


def arc(cx, cy, r, start, end, steps):
    """Points on a circle from `start` to `end` degrees (0 = right, 90 = up, y grows down)."""
    return [(cx + r * math.cos(math.radians(start + (end - start) * i / steps)),
             cy - r * math.sin(math.radians(start + (end - start) * i / steps))) for i in range(steps + 1)]


def symbolic_shackle():
    # Legs from y 7.5 up to 5, the outer half ring of radius 4 around (8, 5), the inner of 2.5.
    return ([(4.0, 7.5)] + arc(8, 5, 4, 180, 0, 32) + [(12.0, 7.5), (10.5, 7.5)] + arc(8, 5, 2.5, 0, 180, 24)
            + [(5.5, 7.5)])


def symbolic_body():
    # x 3 to 13, y 7 to 15, corners of radius 1.5.
    r = 1.5
    return (arc(13 - r, 7 + r, r, 90, 0, 8) + arc(13 - r, 15 - r, r, 0, -90, 8)
            + arc(3 + r, 15 - r, r, 270, 180, 8) + arc(3 + r, 7 + r, r, 180, 90, 8))


def symbolic_slash():
    # The stroke with round ends.
    (ax, ay), (bx, by) = SYMBOLIC_SLASH
    along = math.degrees(math.atan2(-(by - ay), bx - ax))
    r = SYMBOLIC_SLASH_WIDTH / 2
    return arc(bx, by, r, along + 90, along - 90, 8) + arc(ax, ay, r, along - 90, along - 270, 8)


def clip(polygon, keep):
    """The polygon cut to the half-plane where keep(point) >= 0 (Sutherland-Hodgman)."""
    out = []
    for i, current in enumerate(polygon):
        previous = polygon[i - 1]
        kc, kp = keep(current), keep(previous)
        if (kc >= 0) != (kp >= 0):
            t = kp / (kp - kc)
            out.append((previous[0] + t * (current[0] - previous[0]), previous[1] + t * (current[1] - previous[1])))
        if kc >= 0:
            out.append(current)
    return out


def path_data(polygons):
    parts = []
    for polygon in polygons:
        if len(polygon) < 3:
            continue
        points = " ".join("%s,%s" % (round(x, 3), round(y, 3)) for x, y in polygon)
        parts.append("M" + points + " Z")
    return " ".join(parts)


def not_ready_symbolic():
    (ax, ay), (bx, by) = SYMBOLIC_SLASH
    length = math.hypot(bx - ax, by - ay)
    half = SYMBOLIC_SLASH_WIDTH / 2 + SYMBOLIC_SLASH_GAP

    def side(sign):
        # Signed distance from the stroke's line, on one side of it, less the gap.
        return lambda p: sign * ((p[0] - ax) * (by - ay) - (p[1] - ay) * (bx - ax)) / length - half

    def cut(polygon):
        return [clip(polygon, side(1)), clip(polygon, side(-1))]

    return """<?xml version="1.0" encoding="UTF-8"?>
<!-- Brackwell's tray icon while an unlock cannot work (Bluetooth, logind or the keyring
     missing): the padlock struck through. Written by resources/make_images.py, which cuts
     the gaps beside the stroke out of the outlines. In one colour that the desktop
     replaces with its panel's text colour, as in org.brackwell.Brackwell-symbolic.svg. -->
<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
  <style type="text/css" id="current-color-scheme">.ColorScheme-Text {{ color:{colour}; }}</style>
  <path class="ColorScheme-Text" color="{colour}" fill="currentColor"
        d="{shackle}"/>
  <path class="ColorScheme-Text" color="{colour}" fill="currentColor"
        d="{body}"/>
  <path class="ColorScheme-Text" color="{colour}" fill="currentColor"
        d="{slash}"/>
</svg>
""".format(colour=SYMBOLIC_COLOUR, shackle=path_data(cut(symbolic_shackle())), body=path_data(cut(symbolic_body())),
           slash=path_data([symbolic_slash()]))


def main():
    size, picture = tray()
    write_png(os.path.join(HERE, "tray.png"), size, size, picture)
    size, picture = tray(not_ready=True)
    write_png(os.path.join(HERE, "tray-not-ready.png"), size, size, picture)
    with open(os.path.join(HERE, "desktop", "org.brackwell.Brackwell-not-ready-symbolic.svg"), "w") as out:
        out.write(not_ready_symbolic())
    size, picture = avatar()
    write_png(os.path.join(HERE, "avatar.png"), size, size, picture)
    background = radar_background()
    for n in range(1, FRAMES + 1):
        frame = radar_frame(background, (n - 1) * 360 // FRAMES)
        write_png(os.path.join(HERE, "radar%d.png" % n), RADAR_SIZE, RADAR_SIZE, frame)


if __name__ == "__main__":
    main()
