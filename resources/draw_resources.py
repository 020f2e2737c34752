#!/usr/bin/python3
"""Draws the program's built-in pictures: the indicator and button icons, the module picture and
the wave animation. The generated files are kept in the repository beside this script; run it
again (Debian's python3-pil) after changing a drawing:

    resources/draw_resources.py            # writes into resources/
    resources/draw_resources.py OUTDIR     # writes elsewhere, e.g. to compare

Every picture is drawn at eight times its size and reduced by averaging, which gives smooth edges
without depending on the drawing library's own anti-aliasing.
"""

import math
import os
import sys

from PIL import Image, ImageDraw, ImageFilter

ICON = 32  # pixels, every icon
SCALE = 8  # drawing scale of the icons
BIG = ICON * SCALE

WAVE_SIZE = (211, 22)
WAVE_FRAMES = 24
WAVE_FRAME_MS = 100  # 10 frames a second: the indicator runs for hours, painted in software
WAVE_SCALE = 4
# The window colour of the usual widget styles: the edge pixels of the wave are blended with it,
# since a GIF knows only fully transparent or opaque pixels.
WAVE_BACKGROUND = (239, 239, 239)
WAVE_COLOUR = (32, 112, 200)


def canvas():
    return Image.new("RGBA", (BIG, BIG), (0, 0, 0, 0))


def reduce(image, factor=SCALE):
    # Averaging premultiplied colours keeps half-covered edge pixels from turning dark.
    return image.convert("RGBa").reduce(factor).convert("RGBA")


def mix(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def s(value):
    """Icon coordinates (0..32) to drawing coordinates."""
    return value * SCALE


def box(x0, y0, x1, y1):
    return [s(x0), s(y0), s(x1), s(y1)]


def layer(image, draw_function):
    """Draws on a fresh transparent layer and lays it over image."""
    top = canvas()
    draw_function(ImageDraw.Draw(top), top)
    return Image.alpha_composite(image, top)


def vertical_gradient(size, top, bottom):
    width, height = size
    gradient = Image.new("RGBA", size)
    draw = ImageDraw.Draw(gradient)
    for y in range(height):
        t = y / max(1, height - 1)
        draw.line([(0, y), (width, y)], fill=mix(top, bottom, t) + (255,))
    return gradient


def filled(shape_mask, fill):
    """A layer of the given fill image (or colour) cut out by a mask."""
    if isinstance(fill, tuple):
        fill = Image.new("RGBA", shape_mask.size, fill + (255,) if len(fill) == 3 else fill)
    result = canvas()
    result.paste(fill, (0, 0), shape_mask)
    return result


def mask_of(draw_function):
    mask = Image.new("L", (BIG, BIG), 0)
    draw_function(ImageDraw.Draw(mask))
    return mask


def shadow(mask, offset=(1, 1.5), blur=1.2, opacity=90):
    """A soft drop shadow of a shape, in icon units."""
    shade = Image.new("L", mask.size, 0)
    shade.paste(mask, (int(s(offset[0])), int(s(offset[1]))))
    shade = shade.filter(ImageFilter.GaussianBlur(s(blur)))
    shade = shade.point(lambda v: v * opacity // 255)
    result = canvas()
    result.paste((0, 0, 0, 255), (0, 0), shade)
    return result


def shaded_shape(image, mask, top, bottom, outline, outline_width=1.0, with_shadow=True):
    """Lays a shape filled with a vertical gradient and outlined over image."""
    if with_shadow:
        image = Image.alpha_composite(image, shadow(mask))
    border = filled(mask, outline)
    inner = mask.filter(ImageFilter.MinFilter(int(s(outline_width)) * 2 + 1))
    body = filled(inner, vertical_gradient((BIG, BIG), top, bottom))
    image = Image.alpha_composite(image, border)
    return Image.alpha_composite(image, body)


def save_icon(image, directory, name):
    path = os.path.join(directory, "icons", name)
    reduce(image).save(path, optimize=True)
    return path


# --- indicator bullets -------------------------------------------------------------------------

def led(edge, body, glow):
    """A round indicator lamp: dark rim, a body lit from the centre, a glassy highlight."""
    image = canvas()
    centre = BIG / 2
    radius = s(11)
    disc = mask_of(lambda d: d.ellipse(
        [centre - radius, centre - radius, centre + radius, centre + radius], fill=255))
    image = Image.alpha_composite(image, shadow(disc, offset=(0.6, 1.0), blur=1.0, opacity=110))
    image = Image.alpha_composite(image, filled(disc, edge))

    # The body: concentric discs from the rim colour to the glow, centred a little low, as light
    # from inside the lamp gathers under its dome.
    inner = radius - s(1.4)
    steps = 60
    lit = canvas()
    draw = ImageDraw.Draw(lit)
    cx, cy = centre, centre + s(1.5)
    for i in range(steps):
        t = i / (steps - 1)
        r = inner * (1 - t) + s(1) * t
        colour = mix(body, glow, t ** 1.6)
        offset_y = (cy - centre) * t
        draw.ellipse([cx - r, centre + offset_y - r, cx + r, centre + offset_y + r],
                     fill=colour + (255,))
    lit = lit.filter(ImageFilter.GaussianBlur(s(0.5)))
    inner_mask = mask_of(lambda d: d.ellipse(
        [centre - inner, centre - inner, centre + inner, centre + inner], fill=255))
    clipped = canvas()
    clipped.paste(lit, (0, 0), inner_mask)
    image = Image.alpha_composite(image, clipped)

    # Highlight: a soft white ellipse across the upper part of the dome.
    highlight = Image.new("L", (BIG, BIG), 0)
    ImageDraw.Draw(highlight).ellipse(
        [centre - s(6.5), centre - s(9.5), centre + s(6.5), centre - s(2.0)], fill=200)
    highlight = highlight.filter(ImageFilter.GaussianBlur(s(0.9)))
    shine = canvas()
    shine.paste((255, 255, 255, 255), (0, 0), highlight)
    clipped = canvas()
    clipped.paste(shine, (0, 0), inner_mask)
    image = Image.alpha_composite(image, clipped)
    return image


# --- scenario buttons --------------------------------------------------------------------------

def sheet(image, x0, y0, x1, y1, fold=5.0, lines=True):
    """A sheet of paper with a folded corner and text lines."""
    def outline_shape(d):
        d.polygon([(s(x0), s(y0)), (s(x1 - fold), s(y0)), (s(x1), s(y0 + fold)),
                   (s(x1), s(y1)), (s(x0), s(y1))], fill=255)
    mask = mask_of(outline_shape)
    image = shaded_shape(image, mask, (255, 255, 255), (226, 230, 236), (110, 116, 128))

    def corner(d, _):
        d.polygon([(s(x1 - fold), s(y0)), (s(x1 - fold), s(y0 + fold)), (s(x1), s(y0 + fold))],
                  fill=(196, 202, 212, 255), outline=(110, 116, 128, 255))
        d.line([(s(x1 - fold), s(y0)), (s(x1 - fold), s(y0 + fold)), (s(x1), s(y0 + fold))],
               fill=(110, 116, 128, 255), width=SCALE)
        if lines:
            y = y0 + fold + 2.5
            while y < y1 - 2:
                right = x1 - 2.5 if y > y0 + fold + 3 else x1 - 4
                d.line([(s(x0 + 2.5), s(y)), (s(right), s(y))], fill=(150, 160, 178, 255),
                       width=int(SCALE * 1.2))
                y += 3.2
    return layer(image, corner)


def list_rows(image, x0, y0, rows, width, bullet_colour=(60, 90, 150)):
    """Rows of a list: a square bullet and a text line each."""
    def draw_rows(d, _):
        for i in range(rows):
            y = y0 + i * 6.5
            d.rounded_rectangle(box(x0, y, x0 + 4, y + 4), radius=s(0.8),
                                fill=bullet_colour + (255,))
            d.rounded_rectangle(box(x0 + 6.5, y + 0.8, x0 + width, y + 3.2), radius=s(1.2),
                                fill=(120, 128, 140, 255))
    return layer(image, draw_rows)


def star(image, cx, cy, outer, inner):
    points = []
    for i in range(10):
        angle = -math.pi / 2 + i * math.pi / 5
        r = outer if i % 2 == 0 else inner
        points.append((s(cx + r * math.cos(angle)), s(cy + r * math.sin(angle))))
    mask = mask_of(lambda d: d.polygon(points, fill=255))
    return shaded_shape(image, mask, (255, 232, 96), (240, 160, 20), (160, 100, 0), 0.9)


def plus(image, cx, cy, half, arm, top=(120, 220, 90), bottom=(40, 150, 40),
         outline=(20, 90, 20)):
    def shape(d):
        d.rounded_rectangle(box(cx - half, cy - arm, cx + half, cy + arm), radius=s(1), fill=255)
        d.rounded_rectangle(box(cx - arm, cy - half, cx + arm, cy + half), radius=s(1), fill=255)
    return shaded_shape(image, mask_of(shape), top, bottom, outline)


def minus(image, cx, cy, half, arm):
    def shape(d):
        d.rounded_rectangle(box(cx - half, cy - arm, cx + half, cy + arm), radius=s(1), fill=255)
    return shaded_shape(image, mask_of(shape), (250, 110, 100), (196, 30, 30), (120, 10, 10))


def badge_plus(image, cx, cy):
    """A green round badge with a white plus, for 'add to'."""
    r = 6.8
    disc = mask_of(lambda d: d.ellipse(box(cx - r, cy - r, cx + r, cy + r), fill=255))
    image = shaded_shape(image, disc, (110, 210, 80), (30, 140, 40), (20, 90, 20))

    def cross(d, _):
        d.rounded_rectangle(box(cx - 4, cy - 1.1, cx + 4, cy + 1.1), radius=s(0.5),
                            fill=(255, 255, 255, 255))
        d.rounded_rectangle(box(cx - 1.1, cy - 4, cx + 1.1, cy + 4), radius=s(0.5),
                            fill=(255, 255, 255, 255))
    return layer(image, cross)


def icon_list_star():
    image = canvas()
    image = list_rows(image, 3, 5, 4, 24)
    return star(image, 23, 22.5, 8.5, 3.8)


def icon_list_add():
    image = canvas()
    image = list_rows(image, 3, 5, 4, 24)
    return badge_plus(image, 23.5, 23)


def icon_folder_open():
    image = canvas()
    # Back of the folder with its tab.
    def back(d):
        d.polygon([(s(2), s(7)), (s(11), s(7)), (s(13.5), s(9.5)), (s(27), s(9.5)),
                   (s(27), s(27)), (s(2), s(27))], fill=255)
    image = shaded_shape(image, mask_of(back), (222, 170, 60), (180, 124, 30), (122, 80, 14))
    # A sheet peeking out.
    def paper(d):
        d.polygon([(s(6), s(12)), (s(25), s(12)), (s(25), s(24)), (s(6), s(24))], fill=255)
    image = shaded_shape(image, mask_of(paper), (255, 255, 255), (235, 235, 235),
                         (140, 140, 140), 0.8, with_shadow=False)
    # Front flap, swung open.
    def front(d):
        d.polygon([(s(6.5), s(15)), (s(31), s(15)), (s(26.5), s(27)), (s(1.5), s(27))],
                  fill=255)
    return shaded_shape(image, mask_of(front), (255, 220, 110), (236, 172, 50), (122, 80, 14))


def icon_save():
    image = canvas()
    def body(d):
        d.polygon([(s(3.5), s(3)), (s(25), s(3)), (s(29), s(7)), (s(29), s(29)),
                   (s(3.5), s(29))], fill=255)
    image = shaded_shape(image, mask_of(body), (70, 110, 190), (30, 60, 130), (16, 30, 74))

    def parts(d, _):
        # Metal shutter with its window.
        d.rectangle(box(9, 3.8, 23, 12), fill=(214, 218, 226, 255), outline=(90, 96, 110, 255),
                    width=SCALE)
        d.rectangle(box(18, 5.3, 21, 10.5), fill=(40, 50, 80, 255))
        # Label.
        d.rounded_rectangle(box(7, 16, 25.5, 28.2), radius=s(1), fill=(250, 250, 246, 255),
                            outline=(120, 130, 150, 255), width=SCALE)
        for y in (19.5, 22.5, 25.5):
            d.line([(s(9.5), s(y)), (s(23), s(y))], fill=(170, 176, 196, 255),
                   width=int(SCALE * 0.9))
    return layer(image, parts)


def icon_add():
    return plus(canvas(), 16, 16, 12, 4)


def icon_remove():
    return minus(canvas(), 16, 16, 12, 4)


def icon_copy():
    image = canvas()
    image = sheet(image, 3, 2, 19, 22, fold=4.5)
    return sheet(image, 12, 9, 28.5, 30, fold=4.5)


def icon_trashcan_delete():
    image = canvas()
    metal = ((206, 212, 222), (130, 140, 156), (60, 66, 80))

    def body(d):
        d.polygon([(s(6.5), s(10)), (s(25.5), s(10)), (s(23.5), s(29.5)), (s(8.5), s(29.5))],
                  fill=255)
    image = shaded_shape(image, mask_of(body), *metal)

    def ribs(d, _):
        for x_top, x_bottom in ((11.5, 12.3), (16, 16), (20.5, 19.7)):
            d.line([(s(x_top), s(13)), (s(x_bottom), s(26.5))], fill=(80, 88, 104, 255),
                   width=int(SCALE * 1.5))
    image = layer(image, ribs)

    def lid(d):
        d.rounded_rectangle(box(4, 6, 28, 10), radius=s(1), fill=255)
        d.rounded_rectangle(box(12.5, 2.5, 19.5, 7), radius=s(1.2), fill=255)
    image = shaded_shape(image, mask_of(lid), *metal)

    def handle_hole(d, _):
        d.rounded_rectangle(box(14.3, 4.2, 17.7, 6), radius=s(0.6), fill=(60, 66, 80, 255))
    return layer(image, handle_hole)


# --- module picture ----------------------------------------------------------------------------

def icon_vrd8():
    """The VRD8's front panel: an aluminium plate with ejector handles, a status lamp and eight
    output sockets in two columns."""
    image = canvas()

    def plate(d):
        d.rectangle(box(7, 1, 25, 31), fill=255)
    image = shaded_shape(image, mask_of(plate), (226, 230, 236), (164, 170, 182), (70, 76, 90))

    def handles(d, _):
        for y0, y1 in ((2.2, 4.6), (27.4, 29.8)):
            d.rounded_rectangle(box(8.6, y0, 23.4, y1), radius=s(0.8), fill=(170, 30, 30, 255),
                                outline=(90, 10, 10, 255), width=int(SCALE * 0.6))
        # Status lamp and a label strip.
        d.ellipse(box(9.2, 6.0, 12.2, 9.0), fill=(40, 200, 60, 255), outline=(10, 80, 20, 255),
                  width=int(SCALE * 0.5))
        d.rounded_rectangle(box(14.0, 6.6, 22.6, 8.4), radius=s(0.4), fill=(60, 70, 110, 255))
    image = layer(image, handles)

    # Sockets: a gold ring around a dark centre pin, two columns of four.
    def sockets(d, _):
        for column in (12.3, 19.7):
            for row in range(4):
                cy = 12.2 + row * 4.2
                r = 1.85
                d.ellipse(box(column - r, cy - r, column + r, cy + r), fill=(214, 170, 60, 255),
                          outline=(110, 80, 10, 255), width=int(SCALE * 0.5))
                pin = 0.75
                d.ellipse(box(column - pin, cy - pin, column + pin, cy + pin),
                          fill=(30, 30, 34, 255))
    return layer(image, sockets)


# --- wave animation ----------------------------------------------------------------------------

def wave_coverage(phase):
    """How much of each pixel the sine line covers, 0..255, for one animation phase."""
    width, height = WAVE_SIZE
    big = Image.new("L", (width * WAVE_SCALE, height * WAVE_SCALE), 0)
    d = ImageDraw.Draw(big)
    amplitude = (height / 2 - 2.5) * WAVE_SCALE
    centre = height / 2 * WAVE_SCALE
    period = width / 2  # two whole periods in the picture
    points = []
    for x in range(-WAVE_SCALE * 2, width * WAVE_SCALE + WAVE_SCALE * 2):
        u = x / WAVE_SCALE
        points.append((x, centre - amplitude * math.sin(2 * math.pi * u / period - phase)))
    thickness = int(2.2 * WAVE_SCALE)
    d.line(points, fill=255, width=thickness, joint="curve")
    return big.reduce(WAVE_SCALE)


def wave_frames():
    """Frames of a sine moving to the right by a whole period over the loop, so that the last
    frame leads seamlessly into the first."""
    palette_size = 64
    palette = [0, 0, 0]  # index 0: transparent
    for i in range(1, palette_size):
        palette.extend(mix(WAVE_BACKGROUND, WAVE_COLOUR, i / (palette_size - 1)))
    palette.extend([0, 0, 0] * (256 - palette_size))
    frames = []
    for f in range(WAVE_FRAMES):
        coverage = wave_coverage(2 * math.pi * f / WAVE_FRAMES)
        indexed = coverage.point(
            lambda v: 0 if v < 24 else max(1, round(v / 255 * (palette_size - 1))))
        frame = indexed.convert("P")
        frame.putpalette(palette)
        frames.append(frame)
    return frames


def save_wave(directory):
    path = os.path.join(directory, "wave.gif")
    frames = wave_frames()
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=WAVE_FRAME_MS,
                   loop=0, transparency=0, disposal=2, optimize=False)
    return path


ICONS = {
    "bullet_gray.png": lambda: led((70, 70, 74), (120, 122, 128), (214, 216, 220)),
    "bullet_green.png": lambda: led((10, 80, 16), (30, 150, 40), (170, 255, 140)),
    "bullet_red.png": lambda: led((100, 8, 8), (190, 30, 24), (255, 150, 130)),
    "list_star.png": icon_list_star,
    "folder_open.png": icon_folder_open,
    "save.png": icon_save,
    "list_add.png": icon_list_add,
    "add.png": icon_add,
    "remove.png": icon_remove,
    "copy.png": icon_copy,
    "trashcan_delete.png": icon_trashcan_delete,
    "vrd8.png": icon_vrd8,
}


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(os.path.join(directory, "icons"), exist_ok=True)
    for name, draw in ICONS.items():
        print(save_icon(draw(), directory, name))
    print(save_wave(directory))


if __name__ == "__main__":
    main()
