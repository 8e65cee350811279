#!/usr/bin/env python3
"""Draws the program's images and writes them under res/.

  res/mainframe.ico                    IDR_MAINFRAME: 32 x 32, 16 colours + mask
  res/icons/k4950-pc-config-N.png      the same drawing for N = 16 ... 256
  res/icons/k4950-pc-config.svg        the drawing as a scalable icon
  res/about.bmp                        IDB_ABOUT: the maker's 88 x 35 logo

The icon is a crossed spanner and hammer. Both tools are described once, as
shapes in a 256 x 256 frame; the rasteriser and the SVG writer read the same
description, so every size shows the same drawing. The 32 x 32 icon is drawn
straight into the 16 colours of the standard icon palette (no dithering, a
hard mask) because that is what a 4-bit icon can hold; the larger PNGs are
smoothed.

Pure Python (struct and zlib only), so it runs wherever the build does:
    python3 scripts/make-images.py [--out DIR]
"""

import argparse
import os
import sys

# The drawing lives beside this script; it leaves no byte-code in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from images.formats import bmp_bytes, ico_bytes, indexed_to_rgba, png_bytes  # noqa: E402
from images.icon import drawing, render_indexed, render_smooth, svg_text  # noqa: E402
from images.logo import logo_rows  # noqa: E402


def main():
  here = os.path.dirname(os.path.abspath(__file__))
  parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
  parser.add_argument("--out", default=os.path.join(here, "..", "res"),
                      help="the res/ folder to write into")
  args = parser.parse_args()
  res = os.path.normpath(args.out)
  icons = os.path.join(res, "icons")
  os.makedirs(icons, exist_ok=True)

  def write(path, data):
    mode = "w" if isinstance(data, str) else "wb"
    with open(path, mode) as f:
      f.write(data)
    print("wrote %s (%d bytes)" % (os.path.relpath(path), len(data)))

  parts = drawing()
  indexed = render_indexed(parts, 32)
  write(os.path.join(res, "mainframe.ico"), ico_bytes(indexed))
  write(os.path.join(icons, "k4950-pc-config-32.png"), png_bytes(indexed_to_rgba(indexed)))
  for size, subsamples in ((16, 8), (48, 6), (64, 4), (128, 3), (256, 2)):
    write(os.path.join(icons, "k4950-pc-config-%d.png" % size),
          png_bytes(render_smooth(parts, size, subsamples)))
  write(os.path.join(icons, "k4950-pc-config.svg"), svg_text(parts))
  write(os.path.join(res, "about.bmp"), bmp_bytes(logo_rows()))


if __name__ == "__main__":
  main()
