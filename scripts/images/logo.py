"""IDB_ABOUT: the maker's logo, 88 x 35 pixels in the 16 colours: a meter
dial, the maker's name and a line below it."""

import math

from images.palette import BLUE, NAVY, RED, SILVER, WHITE, YELLOW

BIG_FONT = {
    "T": ["#######", "#######", "..###..", "..###..", "..###..", "..###..", "..###..",
          "..###..", "..###..", "..###..", "..###.."],
    "A": ["..###..", ".#####.", "##...##", "##...##", "##...##", "#######", "#######",
          "##...##", "##...##", "##...##", "##...##"],
    "R": ["######.", "#######", "##...##", "##...##", "##..##.", "######.", "#####..",
          "##.##..", "##..##.", "##...##", "##...##"],
    "N": ["##...##", "###..##", "###..##", "####.##", "####.##", "##.####", "##.####",
          "##..###", "##..###", "##...##", "##...##"],
}

# 3 x 5 letters for the line below the name.
SMALL_FONT = {
    "I": ["###", ".#.", ".#.", ".#.", "###"],
    "N": ["#.#", "###", "###", "###", "#.#"],
    "S": [".##", "#..", ".#.", "..#", "##."],
    "T": ["###", ".#.", ".#.", ".#.", ".#."],
    "R": ["##.", "#.#", "##.", "#.#", "#.#"],
    "U": ["#.#", "#.#", "#.#", "#.#", "###"],
    "M": ["#.#", "###", "###", "#.#", "#.#"],
    "E": ["###", "#..", "##.", "#..", "###"],
}

MAKER = "TARN"
MAKER_LINE = "INSTRUMENTS"


def logo_rows():
  width, height = 88, 35
  rows = [[NAVY] * width for _ in range(height)]

  def put(x, y, colour):
    if 0 <= x < width and 0 <= y < height:
      rows[y][x] = colour

  # A frame one pixel in, so the plate reads as a badge on any background.
  for x in range(1, width - 1):
    put(x, 1, BLUE)
    put(x, height - 2, BLUE)
  for y in range(1, height - 1):
    put(1, y, BLUE)
    put(width - 2, y, BLUE)

  # The emblem: a meter dial with its needle.
  cx, cy, r = 16.5, 17.5, 11.5
  for y in range(height):
    for x in range(width):
      d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
      if r - 1.6 <= d <= r:
        put(x, y, WHITE)
      elif d < r - 1.6 and y + 0.5 > cy + 4.5:
        put(x, y, SILVER if d < r - 2.6 else NAVY)
  for k in range(7):  # ticks over the upper arc
    angle = math.pi + k * math.pi / 6
    for step in (r - 4.2, r - 3.4):
      put(int(cx + step * math.cos(angle)), int(cy + step * math.sin(angle)), YELLOW)
  needle = -math.pi / 3.2
  for i in range(1, 20):
    t = i / 20 * (r - 3.0)
    put(int(cx + t * math.cos(needle)), int(cy + t * math.sin(needle)), RED)
  for dx, dy in ((0, 0), (-1, 0), (0, -1), (-1, -1)):
    put(int(cx) + dx, int(cy) + dy + 1, WHITE)

  # The name, a rule and the line below it, centred on the space right of
  # the emblem.
  column_left, column_width = 33, 52
  pitch = 10
  name_width = len(MAKER) * pitch - (pitch - 7)
  name_left = column_left + (column_width - name_width) // 2
  for n, letter in enumerate(MAKER):
    for gy, line in enumerate(BIG_FONT[letter]):
      for gx, c in enumerate(line):
        if c == "#":
          put(name_left + n * pitch + gx, 6 + gy, WHITE)
  small_width = len(MAKER_LINE) * 4 - 1
  small_left = column_left + (column_width - small_width) // 2
  for x in range(small_left, small_left + small_width):
    put(x, 19, YELLOW)
  for n, letter in enumerate(MAKER_LINE):
    for gy, line in enumerate(SMALL_FONT[letter]):
      for gx, c in enumerate(line):
        if c == "#":
          put(small_left + n * 4 + gx, 22 + gy, YELLOW)
  return rows
