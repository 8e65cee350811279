"""The file formats, written with struct and zlib only: PNG (RGBA), and the
4-bit Windows icon and bitmap with the 16-colour palette."""

import struct
import zlib

from images.palette import VGA

def png_bytes(rows):
  height, width = len(rows), len(rows[0])
  raw = bytearray()
  for row in rows:
    raw.append(0)  # no filter
    for px in row:
      raw.extend(px)

  def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

  return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
          chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def indexed_to_rgba(rows):
  return [[(0, 0, 0, 0) if i is None else VGA[i] + (255,) for i in row] for row in rows]


def palette_bytes():
  return b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in VGA)


def pack_nibbles(indices):
  out = bytearray()
  for i in range(0, len(indices), 2):
    out.append((indices[i] << 4) | indices[i + 1])
  return bytes(out)


def ico_bytes(rows):
  """A one-image icon: 32 x 32, 4 bits per pixel, and its AND mask."""
  size = len(rows)
  xor = b"".join(pack_nibbles([0 if i is None else i for i in row]) for row in reversed(rows))
  mask = bytearray()
  for row in reversed(rows):
    bits = 0
    for x, i in enumerate(row):
      if i is None:
        bits |= 1 << (31 - x)
    mask.extend(struct.pack(">I", bits))
  header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 4, 0, len(xor) + len(mask), 0, 0, 16,
                       0)
  image = header + palette_bytes() + xor + bytes(mask)
  directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4,
                                                         len(image), 6 + 16)
  return directory + image


def bmp_bytes(rows):
  """A 4-bit, 16-colour, uncompressed, bottom-up bitmap with its file header."""
  height, width = len(rows), len(rows[0])
  stride = (width * 4 + 31) // 32 * 4
  pixels = b"".join(pack_nibbles(row).ljust(stride, b"\0") for row in reversed(rows))
  info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(pixels), 0, 0, 16, 0)
  body = info + palette_bytes() + pixels
  return struct.pack("<2sIHHI", b"BM", 14 + len(body), 0, 0, 14 + 40 + 64) + body
