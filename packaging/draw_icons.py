#!/usr/bin/python3
"""Draws the program's desktop icon at the sizes a menu or a dock asks for: the module picture
that resources/draw_resources.py draws at 32 by 32 pixels for the program itself, rendered again
from the same drawing at 64, 128 and 256 pixels. The files are kept in packaging/icons/; run this
again (Debian's python3-pil) after the module picture changes:

    packaging/draw_icons.py
"""

import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "resources"))
import draw_resources as drawing  # noqa: E402

SIZES = (64, 128, 256)
# The drawing's own scale: every size is this big drawing reduced by averaging whole blocks of
# pixels, so even the largest icon gets smooth edges.
SCALE = 32


def main():
    drawing.SCALE = SCALE
    drawing.BIG = drawing.ICON * SCALE
    picture = drawing.icon_vrd8()
    os.makedirs(os.path.join(here, "icons"), exist_ok=True)
    for size in SIZES:
        path = os.path.join(here, "icons", "tervane-%d.png" % size)
        drawing.reduce(picture, drawing.BIG // size).save(path, optimize=True)
        print(path)


if __name__ == "__main__":
    main()
