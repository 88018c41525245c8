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


def seating(name, seat, view, w=160, h=120):
    image, draw = canvas(w, h)
    if view == "icon":
        w, h = 32, 32
        image, draw = canvas(w, h)
    rows = {"chair": (1, 1), "sofa": (1, 3), "auditorium": (3, 4)}[seat]
    cell_w, cell_h = w / (rows[1] + 2), h / (rows[0] + 3)
    draw.rectangle((0, 0, w - 1, h - 1), outline=GREY, width=1)
    draw.rectangle((w * 0.2, 2, w * 0.8, h * 0.08 + 2), fill=DARK)  # the loudspeakers' wall
    for r in range(rows[0]):
        for c in range(rows[1]):
            x0, y0 = cell_w * (c + 1), cell_h * (r + 1.8)
            if view == "front":
                draw.rectangle((x0 + 2, y0 + cell_h * 0.3, x0 + cell_w - 2, y0 + cell_h - 2), fill=ACCENT)
            else:
                draw.rounded_rectangle((x0 + 2, y0 + 2, x0 + cell_w - 2, y0 + cell_h - 2), radius=3, fill=ACCENT,
                                       outline=ACCENT_DARK)
    if view == "":
        draw.ellipse((w / 2 - 4, h * 0.45 - 4, w / 2 + 4, h * 0.45 + 4), fill=RED)  # microphone spot
    save(image, name)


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
    delete_control("measurements/controls/delete-down.png", ACCENT_DARK)
    delete_control("measurements/controls/delete-normal.png", GREY)
    delete_control("measurements/controls/delete-over.png", RED)
    icon("measurements/controls/pointer.png", "pointer")
    microphone("measurements/microphone/hot-mic-active.png", RED, ring=AMBER)
    microphone("measurements/microphone/hot-mic.png", RED)
    microphone("measurements/microphone/micro-failed.png", DARK, ring=RED)
    microphone("measurements/microphone/micro-invisible.png", (0, 0, 0, 40))
    microphone("measurements/microphone/micro-measuring.png", ACCENT, ring=ACCENT_LIGHT)
    microphone("measurements/microphone/micro-passed.png", DARK, ring=GREEN)
    microphone("measurements/microphone/micro-processing.png", DARK, ring=AMBER)
    microphone("measurements/microphone/micro-ready.png", DARK, ring=GREY)
    for seat in ("auditorium", "chair", "sofa"):
        for view in ("front", "icon", "top", ""):
            suffix = "-" + view if view else ""
            seating("measurements/stereo/%s/%s%s.png" % (seat, seat, suffix), seat, view)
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
