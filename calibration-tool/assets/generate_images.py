#!/usr/bin/python3
"""Draws the application's images into img/ (run with Debian's python3-pil; the output is committed).

    /usr/bin/python3 generate_images.py

Every image is drawn from simple shapes, so the set can be restyled here in one place.
"""
import os
from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "img")
FONT_BOLD = "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf"

ACCENT = (0, 122, 204, 255)
ACCENT_DARK = (0, 84, 150, 255)
ACCENT_LIGHT = (120, 190, 240, 255)
GREY = (128, 128, 128, 255)
LIGHT_GREY = (200, 200, 200, 255)
DARK = (48, 48, 48, 255)
WHITE = (255, 255, 255, 255)
GREEN = (46, 160, 67, 255)
RED = (210, 50, 45, 255)
AMBER = (240, 160, 0, 255)
CLEAR = (0, 0, 0, 0)


def canvas(w, h):
    image = Image.new("RGBA", (w, h), CLEAR)
    return image, ImageDraw.Draw(image)


def save(image, name):
    path = os.path.join(OUT, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    image.save(path, optimize=True)


def text_logo(name, text, w, h, colour, size):
    image, draw = canvas(w, h)
    font = ImageFont.truetype(FONT_BOLD, size)
    box = draw.textbbox((0, 0), text, font=font)
    draw.text(((w - (box[2] - box[0])) / 2 - box[0], (h - (box[3] - box[1])) / 2 - box[1]), text, font=font, fill=colour)
    save(image, name)


def emblem(name, size):
    image, draw = canvas(size, size)
    draw.ellipse((1, 1, size - 2, size - 2), fill=ACCENT)
    # a stylised frequency response: a wave flattened by correction
    points = [(size * (0.15 + 0.7 * i / 20), size * (0.5 - 0.18 * (1 - i / 20) * (1 if i % 4 < 2 else -1)))
              for i in range(21)]
    draw.line(points, fill=WHITE, width=max(1, size // 16))
    save(image, name)


def round_button(name, symbol, fill, size=32):
    image, draw = canvas(size, size)
    draw.ellipse((1, 1, size - 2, size - 2), fill=fill)
    c, r = size / 2, size * 0.22
    if symbol == "play":
        draw.polygon([(c - r * 0.7, c - r), (c - r * 0.7, c + r), (c + r, c)], fill=WHITE)
    elif symbol == "stop":
        draw.rectangle((c - r * 0.8, c - r * 0.8, c + r * 0.8, c + r * 0.8), fill=WHITE)
    elif symbol == "x":
        draw.line((c - r, c - r, c + r, c + r), fill=WHITE, width=max(2, size // 10))
        draw.line((c - r, c + r, c + r, c - r), fill=WHITE, width=max(2, size // 10))
    elif symbol == "minus":
        draw.line((c - r, c, c + r, c), fill=WHITE, width=max(2, size // 10))
    elif symbol == "plus":
        draw.line((c - r, c, c + r, c), fill=WHITE, width=max(2, size // 10))
        draw.line((c, c - r, c, c + r), fill=WHITE, width=max(2, size // 10))
    elif symbol == "check":
        draw.line([(c - r, c), (c - r * 0.2, c + r * 0.8), (c + r, c - r)], fill=WHITE, width=max(2, size // 9))
    elif symbol == "bang":
        draw.line((c, c - r, c, c + r * 0.3), fill=WHITE, width=max(2, size // 9))
        draw.ellipse((c - 2, c + r * 0.6, c + 2, c + r * 0.6 + 4), fill=WHITE)
    save(image, name)


def arrow(name, direction, colour=ACCENT, size=32):
    image, draw = canvas(size, size)
    c, r = size / 2, size * 0.35
    if direction == "left":
        draw.polygon([(c - r, c), (c + r * 0.4, c - r), (c + r * 0.4, c + r)], fill=colour)
    elif direction == "right":
        draw.polygon([(c + r, c), (c - r * 0.4, c - r), (c - r * 0.4, c + r)], fill=colour)
    elif direction == "up":
        draw.polygon([(c, c - r), (c - r, c + r * 0.4), (c + r, c + r * 0.4)], fill=colour)
        draw.rectangle((c - r * 0.25, c + r * 0.3, c + r * 0.25, c + r), fill=colour)
    elif direction == "out":
        draw.rectangle((c - r, c - r * 0.2, c + r, c + r), outline=colour, width=2)
        draw.polygon([(c, c - r), (c - r * 0.6, c - r * 0.1), (c + r * 0.6, c - r * 0.1)], fill=colour)
    save(image, name)


def checkbox(name, checked, enabled, size=18):
    image, draw = canvas(size, size)
    edge = GREY if enabled else LIGHT_GREY
    draw.rounded_rectangle((1, 1, size - 2, size - 2), radius=3, fill=WHITE, outline=edge, width=2)
    if checked:
        draw.line([(4, size / 2), (size / 2 - 1, size - 5), (size - 4, 4)], fill=ACCENT if enabled else LIGHT_GREY,
                  width=2)
    save(image, name)


def chain(name, linked, colour, size=24):
    image, draw = canvas(size, size)
    gap = 0 if linked else 4
    draw.rounded_rectangle((2, 8, 12 - gap / 2, 16), radius=4, outline=colour, width=2)
    draw.rounded_rectangle((12 + gap / 2, 8, 22, 16), radius=4, outline=colour, width=2)
    if linked:
        draw.line((8, 12, 16, 12), fill=colour, width=2)
    save(image, name)


def knob(name, pointing_left, size=40):
    image, draw = canvas(size, size)
    draw.ellipse((2, 2, size - 3, size - 3), fill=DARK, outline=GREY, width=2)
    x = size * (0.3 if pointing_left else 0.7)
    draw.line((size / 2, size / 2, x, size * 0.25), fill=WHITE, width=3)
    save(image, name)


def microphone(name, colour, ring=None, size=48):
    image, draw = canvas(size, size)
    if ring:
        draw.ellipse((1, 1, size - 2, size - 2), outline=ring, width=3)
    draw.rounded_rectangle((size * 0.38, size * 0.18, size * 0.62, size * 0.58), radius=int(size * 0.12), fill=colour)
    draw.arc((size * 0.3, size * 0.35, size * 0.7, size * 0.68), 0, 180, fill=colour, width=2)
    draw.line((size / 2, size * 0.68, size / 2, size * 0.8), fill=colour, width=2)
    draw.line((size * 0.38, size * 0.8, size * 0.62, size * 0.8), fill=colour, width=2)
    save(image, name)


# The measurement page's pictures. The room view draws a room picture centred 25 pixels above its
# middle and places marker i with its top-left corner at the middle plus the offset below; the
# furniture is drawn under the markers, so every listening position sits on a seat in every view.
MARKER = (17, 16)
ROOM_SIZE = (300, 240)
ROOM_OFFSETS = {
    "chair": {
        "top": [(-12, -43), (-41, -54), (-42, -15), (16, -16), (15, -53), (15, -64), (-41, -64), (-42, -28), (16, -29)],
        "front": [(-6, -106), (-43, -92), (-33, -85), (22, -87), (32, -94), (31, -122), (-42, -122), (-32, -115), (21, -115)],
        "": [(-11, -94), (-38, -74), (-21, -66), (20, -80), (3, -90), (2, -114), (-39, -99), (-21, -89), (21, -104)],
    },
    "sofa": {
        "top": [(-6, -24), (-37, -47), (-82, -47), (-82, -4), (-37, -4), (26, -4), (70, -4), (70, -47), (26, -47)],
        "front": [(-6, -94), (-39, -107), (-85, -87), (-84, -107), (-40, -87), (28, -107), (69, -87), (70, -107), (28, -87)],
        "": [(-24, -102), (-66, -105), (-103, -77), (-77, -69), (-35, -79), (11, -106), (51, -117), (23, -143), (-11, -117)],
    },
    "auditorium": {
        "top": [(-6, -51), (21, -46), (78, -46), (-33, -47), (-90, -47), (-34, -120), (22, -120), (-33, 25), (20, 26)],
        "front": [(-12, -70), (18, -70), (77, -70), (-41, -69), (-100, -70), (-39, -126), (16, -126), (-43, -2), (19, -1)],
        "": [(-19, -90), (-1, -97), (38, -112), (-45, -78), (-90, -60), (-82, -121), (-43, -134), (5, -31), (50, -51)],
    },
}
FLOOR = (236, 240, 245, 255)
WALL = (214, 222, 232, 255)
SEAT = (120, 150, 190, 255)
SEAT_DARK = (70, 100, 140, 255)
SPEAKER = (60, 60, 66, 255)


def marker_centres(seat, view):
    w, h = ROOM_SIZE
    return [(w / 2 + dx + MARKER[0] / 2, h / 2 + 25 + dy + MARKER[1] / 2) for dx, dy in ROOM_OFFSETS[seat][view]]


def speaker(draw, x, y, s=1.0):
    draw.rounded_rectangle((x - 7 * s, y - 11 * s, x + 7 * s, y + 11 * s), radius=2, fill=SPEAKER)
    draw.ellipse((x - 4 * s, y - 8 * s, x + 4 * s, y - 2 * s), fill=GREY)
    draw.ellipse((x - 5 * s, y + 1 * s, x + 5 * s, y + 9 * s), fill=GREY)


def seat_block(draw, box, view, radius=6):
    x0, y0, x1, y1 = box
    if view == "top":
        draw.rounded_rectangle(box, radius=radius, fill=SEAT, outline=SEAT_DARK, width=2)
        draw.rounded_rectangle((x0 + 5, y0 + 5, x1 - 5, y0 + 11), radius=3, fill=SEAT_DARK)  # backrest
    elif view == "front":
        draw.rounded_rectangle((x0, y0 - 10, x1, y1), radius=radius, fill=SEAT, outline=SEAT_DARK, width=2)
        draw.rectangle((x0 + 3, y1 - 8, x1 - 3, y1 - 3), fill=SEAT_DARK)  # seat edge
    else:
        skew = (y1 - y0) * 0.35
        draw.polygon([(x0 + skew, y0), (x1 + skew, y0), (x1, y1), (x0, y1)], fill=SEAT, outline=SEAT_DARK)
        draw.line([(x0 + skew, y0), (x1 + skew, y0)], fill=SEAT_DARK, width=4)


def room_picture(name, seat, view):
    w, h = ROOM_SIZE
    image, draw = canvas(w, h)
    if view == "top":
        draw.rectangle((4, 4, w - 5, h - 5), fill=FLOOR, outline=LIGHT_GREY, width=2)
        draw.rectangle((w * 0.3, 10, w * 0.7, 16), fill=DARK)  # screen
        speaker(draw, w * 0.18, 22)
        speaker(draw, w * 0.82, 22)
    elif view == "front":
        draw.rectangle((4, 4, w - 5, h * 0.72), fill=WALL)
        draw.rectangle((4, h * 0.72, w - 5, h - 5), fill=FLOOR)
        draw.rectangle((w * 0.32, 14, w * 0.68, 48), fill=DARK)  # screen
        speaker(draw, w * 0.12, 40, 1.4)
        speaker(draw, w * 0.88, 40, 1.4)
    else:
        # Seen from the back left: the floor recedes to the loudspeakers' wall on the right.
        draw.polygon([(40, 4), (w - 44, 4), (w - 14, h - 6), (4, h - 6)], fill=FLOOR, outline=LIGHT_GREY)
        draw.polygon([(w - 44, 4), (w - 30, 4), (w - 4, h - 30), (w - 14, h - 6)], fill=WALL)
        draw.line([(w - 34, h * 0.32), (w - 24, h * 0.62)], fill=DARK, width=5)  # screen
        speaker(draw, w - 36, 26)
        speaker(draw, w - 16, h - 48)
    centres = marker_centres(seat, view)
    pad = 12
    if seat == "auditorium":
        for x, y in centres:
            seat_block(draw, (x - 13, y - 9, x + 13, y + 13), view, radius=4)
    else:
        xs = [c[0] for c in centres]
        ys = [c[1] for c in centres]
        box = (min(xs) - pad - 4, min(ys) - pad, max(xs) + pad + 4, max(ys) + pad + 4)
        seat_block(draw, box, view, radius=10 if seat == "chair" else 8)
        # armrests
        x0, y0, x1, y1 = box
        if view != "":
            draw.rounded_rectangle((x0 - 8, y0 + 6, x0, y1), radius=3, fill=SEAT_DARK)
            draw.rounded_rectangle((x1, y0 + 6, x1 + 8, y1), radius=3, fill=SEAT_DARK)
    save(image, name)


def room_icon(name, seat, w=48, h=36):
    image, draw = canvas(w, h)
    if seat == "chair":
        draw.rounded_rectangle((14, 6, 34, 30), radius=4, fill=SEAT, outline=SEAT_DARK)
        draw.rounded_rectangle((10, 12, 16, 30), radius=2, fill=SEAT_DARK)
        draw.rounded_rectangle((32, 12, 38, 30), radius=2, fill=SEAT_DARK)
    elif seat == "sofa":
        draw.rounded_rectangle((6, 8, 42, 30), radius=4, fill=SEAT, outline=SEAT_DARK)
        draw.line((18, 12, 18, 28), fill=SEAT_DARK)
        draw.line((30, 12, 30, 28), fill=SEAT_DARK)
        draw.rounded_rectangle((2, 14, 8, 30), radius=2, fill=SEAT_DARK)
        draw.rounded_rectangle((40, 14, 46, 30), radius=2, fill=SEAT_DARK)
    else:
        for r in range(3):
            for c in range(4 - (r == 0)):
                x = 6 + c * 10 + (5 if r == 0 else 0)
                y = 4 + r * 11
                draw.rounded_rectangle((x, y, x + 8, y + 8), radius=2, fill=SEAT, outline=SEAT_DARK)
    save(image, name)


def marker(name, fill, size=MARKER, ring=None, hollow=False):
    w, h = size
    image, draw = canvas(w, h)
    if hollow:
        draw.ellipse((1, 1, w - 2, h - 2), outline=(0, 0, 0, 70), width=1)
    else:
        draw.ellipse((0, 0, w - 1, h - 1), fill=fill, outline=ring or WHITE, width=2)
        # a small microphone capsule in the middle
        cx, cy = (w - 1) / 2, (h - 1) / 2
        draw.rounded_rectangle((cx - 2, cy - 5, cx + 2, cy + 2), radius=2, fill=WHITE)
        draw.line((cx, cy + 2, cx, cy + 5), fill=WHITE)
    save(image, name)


def hot_microphone(name, colour, size=20):
    image, draw = canvas(size, size)
    c = size / 2
    draw.polygon([(c, size - 1), (c - 6, size - 8), (c + 6, size - 8)], fill=colour)  # points at the marker
    draw.rounded_rectangle((c - 4, 1, c + 4, size - 9), radius=4, fill=colour)
    draw.line((c - 2, 5, c + 2, 5), fill=WHITE)
    draw.line((c - 2, 8, c + 2, 8), fill=WHITE)
    save(image, name)


def delete_mark(name, colour, size=12):
    image, draw = canvas(size, size)
    draw.ellipse((0, 0, size - 1, size - 1), fill=colour, outline=WHITE)
    draw.line((3.5, 3.5, size - 4.5, size - 4.5), fill=WHITE, width=2)
    draw.line((3.5, size - 4.5, size - 4.5, 3.5), fill=WHITE, width=2)
    save(image, name)


def measurement_pictures():
    # Red on the blue seats, so that the small button stands out beside its marker.
    delete_mark("measurements/controls/delete-down.png", (120, 20, 20, 255))
    delete_mark("measurements/controls/delete-normal.png", (180, 40, 36, 255))
    delete_mark("measurements/controls/delete-over.png", (235, 70, 60, 255))
    image, draw = canvas(17, 18)
    draw.polygon([(16, 1), (16, 16), (2, 9)], fill=ACCENT)  # points at the selected room button
    save(image, "measurements/controls/pointer.png")
    hot_microphone("measurements/microphone/hot-mic-active.png", RED)
    hot_microphone("measurements/microphone/hot-mic.png", AMBER)
    marker("measurements/microphone/micro-failed.png", RED)
    marker("measurements/microphone/micro-invisible.png", None, hollow=True)
    marker("measurements/microphone/micro-measuring.png", ACCENT, (18, 16))
    marker("measurements/microphone/micro-passed.png", GREEN)
    marker("measurements/microphone/micro-processing.png", AMBER, (18, 17))
    marker("measurements/microphone/micro-ready.png", GREY, ring=AMBER)
    for seat in ("auditorium", "chair", "sofa"):
        room_icon("measurements/stereo/%s/%s-icon.png" % (seat, seat), seat)
        for view in ("front", "top", ""):
            suffix = "-" + view if view else ""
            room_picture("measurements/stereo/%s/%s%s.png" % (seat, seat, suffix), seat, view)


def icon(name, kind, size=32):
    image, draw = canvas(size, size)
    s = size
    if kind == "graph":
        draw.line([(3, s - 6), (s * 0.3, s * 0.4), (s * 0.55, s * 0.65), (s - 3, 5)], fill=ACCENT, width=2)
        draw.line((2, 2, 2, s - 2, s - 2, s - 2), fill=GREY, width=1)
    elif kind == "impulse":
        draw.line((2, s / 2, s - 2, s / 2), fill=GREY)
        draw.line([(4, s / 2), (s * 0.3, s / 2), (s * 0.35, 3), (s * 0.4, s - 6), (s * 0.5, s * 0.4),
                   (s * 0.6, s * 0.55), (s - 3, s / 2)], fill=ACCENT, width=2)
    elif kind == "spectrum":
        for i, v in enumerate((0.5, 0.8, 0.6, 0.9, 0.7, 0.4)):
            x = 3 + i * (s - 6) / 6
            draw.rectangle((x, s - 3 - v * (s - 6), x + (s - 6) / 6 - 2, s - 3), fill=ACCENT)
    elif kind == "tape":
        draw.rectangle((2, s * 0.35, s - 2, s * 0.65), fill=AMBER, outline=DARK)
        for i in range(1, 8):
            x = 2 + i * (s - 4) / 8
            draw.line((x, s * 0.35, x, s * (0.45 if i % 2 else 0.52)), fill=DARK)
    elif kind == "pointer":
        draw.polygon([(4, 2), (4, s - 6), (s * 0.4, s * 0.65), (s * 0.7, s - 3), (s * 0.8, s * 0.85),
                      (s * 0.5, s * 0.55), (s * 0.8, s * 0.55)], fill=DARK, outline=WHITE)
    elif kind == "move":
        c = s / 2
        draw.line((4, c, s - 4, c), fill=DARK, width=2)
        draw.line((c, 4, c, s - 4), fill=DARK, width=2)
        for p in ([(2, c), (7, c - 4), (7, c + 4)], [(s - 2, c), (s - 7, c - 4), (s - 7, c + 4)],
                  [(c, 2), (c - 4, 7), (c + 4, 7)], [(c, s - 2), (c - 4, s - 7), (c + 4, s - 7)]):
            draw.polygon(p, fill=DARK)
    elif kind == "project":
        draw.polygon([(4, 4), (s * 0.6, 4), (s - 4, s * 0.35), (s - 4, s - 3), (4, s - 3)], fill=WHITE, outline=ACCENT)
        for i in range(3):
            draw.line((8, s * 0.45 + i * 5, s - 8, s * 0.45 + i * 5), fill=ACCENT_LIGHT)
    elif kind == "projections":
        draw.polygon([(s / 2, 3), (s - 3, s * 0.35), (s / 2, s * 0.67), (3, s * 0.35)], outline=ACCENT, width=2)
        draw.line((s / 2, s * 0.67, s / 2, s - 3), fill=ACCENT, width=2)
    elif kind == "results":
        for i, v in enumerate((0.4, 0.7, 0.55, 0.9)):
            x = 4 + i * 6
            draw.rectangle((x, s - 3 - v * (s - 8), x + 4, s - 3), fill=GREEN)
    elif kind == "speaker":
        draw.rounded_rectangle((s * 0.25, 2, s * 0.75, s - 2), radius=3, fill=DARK)
        draw.ellipse((s * 0.35, s * 0.12, s * 0.65, s * 0.38), fill=GREY)
        draw.ellipse((s * 0.3, s * 0.5, s * 0.7, s * 0.88), fill=GREY)
    elif kind == "volume":
        draw.polygon([(3, s * 0.38), (s * 0.3, s * 0.38), (s * 0.55, 4), (s * 0.55, s - 4), (s * 0.3, s * 0.62),
                      (3, s * 0.62)], fill=DARK)
        draw.arc((s * 0.45, s * 0.25, s * 0.8, s * 0.75), -60, 60, fill=DARK, width=2)
    elif kind == "trash":
        draw.rectangle((s * 0.25, s * 0.3, s * 0.75, s - 3), fill=GREY)
        draw.rectangle((s * 0.18, s * 0.2, s * 0.82, s * 0.28), fill=DARK)
        for i in range(3):
            draw.ellipse((s * 0.3 + i * 5, s * 0.05, s * 0.3 + i * 5 + 6, s * 0.2), fill=ACCENT)
    elif kind == "warning":
        draw.polygon([(s / 2, 2), (s - 2, s - 3), (2, s - 3)], fill=AMBER)
        draw.line((s / 2, s * 0.35, s / 2, s * 0.7), fill=DARK, width=3)
        draw.ellipse((s / 2 - 2, s * 0.77, s / 2 + 2, s * 0.77 + 4), fill=DARK)
    elif kind == "zoom_minus":
        draw.ellipse((3, 3, s * 0.7, s * 0.7), outline=ACCENT, width=3)
        draw.line((s * 0.62, s * 0.62, s - 3, s - 3), fill=ACCENT, width=4)
        draw.line((s * 0.2, s * 0.37, s * 0.53, s * 0.37), fill=ACCENT, width=3)
    elif kind == "clear":
        draw.ellipse((3, 3, s - 4, s - 4), outline=GREY, width=2)
        draw.line((s * 0.3, s * 0.3, s * 0.7, s * 0.7), fill=GREY, width=2)
        draw.line((s * 0.3, s * 0.7, s * 0.7, s * 0.3), fill=GREY, width=2)
    elif kind == "mic":
        image.close()
        microphone(name, DARK, size=s)
        return
    save(image, name)


def remove_channel(name, colour, size=20):
    image, draw = canvas(size, size)
    draw.ellipse((1, 1, size - 2, size - 2), fill=colour)
    draw.line((5, size / 2, size - 5, size / 2), fill=WHITE, width=3)
    save(image, name)


def delete_control(name, colour, size=24):
    image, draw = canvas(size, size)
    draw.rounded_rectangle((2, 2, size - 3, size - 3), radius=4, fill=colour)
    draw.line((7, 7, size - 8, size - 8), fill=WHITE, width=2)
    draw.line((7, size - 8, size - 8, 7), fill=WHITE, width=2)
    save(image, name)


def window_button(name, symbol, state, size=16):
    fill = {"normal": GREY, "mouseover": ACCENT, "mousedown": ACCENT_DARK}[state]
    if symbol == "x" and state != "normal":
        fill = RED if state == "mouseover" else (150, 30, 30, 255)
    round_button(name, symbol, fill, size)


def main():
    text_logo("Logo.png", "VELUMO", 200, 48, ACCENT, 34)
    text_logo("Logos/Halvex.png", "HALVEX", 160, 40, DARK, 28)
    text_logo("Logos/Kelvane.png", "Kelvane", 160, 40, (120, 40, 140, 255), 28)
    text_logo("Logos/Kivo.png", "kivo", 160, 40, GREEN, 30)
    arrow("back.png", "left")
    round_button("button-play.png", "play", GREEN)
    round_button("button-stop.png", "stop", RED)
    chain("chart/link-button.png", True, ACCENT)
    chain("chart/unlink-button-over.png", False, ACCENT)
    chain("chart/unlink-button.png", False, GREY)
    checkbox("checkbox-false-disabled.png", False, False)
    checkbox("checkbox-false.png", False, True)
    checkbox("checkbox-true-disabled.png", True, False)
    checkbox("checkbox-true.png", True, True)
    icon("clear.png", "clear")
    knob("coaster-knob-left.png", True)
    knob("coaster-knob-right.png", False)
    emblem("emblem-velumo-small.png", 32)
    emblem("emblem-velumo.png", 128)
    round_button("error.png", "x", RED)
    arrow("export.png", "out")
    arrow("forward.png", "right")
    icon("graph.png", "graph")
    icon("impulse-icon.png", "impulse")
    arrow("link-arrow.png", "right", ACCENT_LIGHT, 16)
    chain("linked.png", True, GREEN)
    icon("measurement_tape.png", "tape")
    measurement_pictures()
    icon("mic.png", "mic")
    icon("move-big.png", "move", 48)
    icon("move.png", "move")
    round_button("passed.png", "check", GREEN)
    icon("project.png", "project")
    icon("projections.png", "projections")
    remove_channel("remove-channel-down.png", (150, 30, 30, 255))
    remove_channel("remove-channel-hover.png", RED)
    remove_channel("remove-channel-normal.png", GREY)
    icon("results.png", "results")
    icon("speaker_icon.png", "speaker")
    icon("spectrum-icon.png", "spectrum")
    round_button("start.png", "play", ACCENT, 48)
    round_button("stop.png", "stop", RED, 48)
    icon("trashcan_full.png", "trash")
    arrow("upload.png", "up")
    icon("volume_icon.png", "volume")
    icon("warning_icon.png", "warning")
    for symbol, stem in (("x", "cl"), ("plus", "max"), ("minus", "min")):
        window_button("window_button_%s.png" % stem, symbol, "normal")
        window_button("window_button_%s_mousedown.png" % stem, symbol, "mousedown")
        window_button("window_button_%s_mouseover.png" % stem, symbol, "mouseover")
    icon("zoom_minus_blue.png", "zoom_minus")


if __name__ == "__main__":
    main()
