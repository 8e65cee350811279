"""The crossed spanner and hammer: shapes in a 256 x 256 frame (y down), drawn
once and read by both the rasteriser and the SVG writer, so that every size
shows the same drawing."""

import math

from images.palette import MATERIALS

SQ = math.sqrt(0.5)


def add(a, b):
  return (a[0] + b[0], a[1] + b[1])


def mul(a, k):
  return (a[0] * k, a[1] * k)


def dot(a, b):
  return a[0] * b[0] + a[1] * b[1]


class Capsule:
  """A bar with round ends: every point within `radius` of segment a-b."""

  def __init__(self, a, b, radius):
    self.a, self.b, self.radius = a, b, radius

  def distance(self, p):
    ax, ay = self.a
    bx, by = self.b
    dx, dy = bx - ax, by - ay
    t = ((p[0] - ax) * dx + (p[1] - ay) * dy) / (dx * dx + dy * dy)
    t = min(1.0, max(0.0, t))
    return math.hypot(p[0] - ax - t * dx, p[1] - ay - t * dy) - self.radius

  def svg(self, width_extra, paint):
    return ('<line x1="%.2f" y1="%.2f" x2="%.2f" y2="%.2f" stroke="%s" '
            'stroke-width="%.2f" stroke-linecap="round"/>' %
            (self.a[0], self.a[1], self.b[0], self.b[1], paint,
             2 * self.radius + 2 * width_extra))


class Polygon:
  """A convex polygon, corners given clockwise on screen."""

  def __init__(self, points):
    self.points = points
    self.edges = []
    n = len(points)
    for i in range(n):
      (x0, y0), (x1, y1) = points[i], points[(i + 1) % n]
      length = math.hypot(x1 - x0, y1 - y0)
      # Outward normal of a clockwise (on screen) edge.
      nx, ny = (y1 - y0) / length, -(x1 - x0) / length
      self.edges.append((nx, ny, nx * x0 + ny * y0))

  def distance(self, p):
    return max(nx * p[0] + ny * p[1] - c for nx, ny, c in self.edges)

  def svg(self, width_extra, paint):
    pts = " ".join("%.2f,%.2f" % pt for pt in self.points)
    if width_extra:
      return ('<polygon points="%s" fill="%s" stroke="%s" stroke-width="%.2f" '
              'stroke-linejoin="miter"/>' % (pts, paint, paint, 2 * width_extra))
    return '<polygon points="%s" fill="%s"/>' % (pts, paint)


class Jaw:
  """The spanner's open end: a disc with a slot cut from `centre` outwards."""

  def __init__(self, centre, radius, outward, half_gap, depth):
    self.centre, self.radius = centre, radius
    self.outward, self.half_gap, self.depth = outward, half_gap, depth
    self.slot = Capsule(add(centre, mul(outward, -depth)),
                        add(centre, mul(outward, radius + 40)), half_gap)

  def distance(self, p):
    disc = math.hypot(p[0] - self.centre[0], p[1] - self.centre[1]) - self.radius
    return max(disc, -self.slot.distance(p))

  def svg(self, width_extra, paint):
    c, r, h = self.centre, self.radius, self.half_gap
    u = self.outward
    v = (-u[1], u[0])
    s0 = math.sqrt(r * r - h * h)
    p1 = add(c, add(mul(u, s0), mul(v, h)))
    p2 = add(c, add(mul(u, s0), mul(v, -h)))
    q2 = add(c, add(mul(u, -self.depth), mul(v, -h)))
    q1 = add(c, add(mul(u, -self.depth), mul(v, h)))
    # The rim runs the long way round, through the back of the jaw; pick the
    # sweep that reaches the back before p2.
    a1 = math.atan2(p1[1] - c[1], p1[0] - c[0])
    back = math.atan2(-u[1], -u[0])
    a2 = math.atan2(p2[1] - c[1], p2[0] - c[0])
    forward = lambda a: (a - a1) % (2 * math.pi)
    sweep = 1 if forward(back) < forward(a2) else 0
    d = ("M %.2f %.2f A %.2f %.2f 0 1 %d %.2f %.2f L %.2f %.2f "
         "A %.2f %.2f 0 0 %d %.2f %.2f Z" %
         (p1[0], p1[1], r, r, sweep, p2[0], p2[1], q2[0], q2[1], h, h, sweep, q1[0], q1[1]))
    if width_extra:
      return ('<path d="%s" fill="%s" stroke="%s" stroke-width="%.2f" '
              'stroke-linejoin="round"/>' % (d, paint, paint, 2 * width_extra))
    return '<path d="%s" fill="%s"/>' % (d, paint)


class Ring:
  """The spanner's ring end: a disc with a hexagonal hole."""

  def __init__(self, centre, radius, hole_radius, turn):
    self.centre, self.radius = centre, radius
    self.hole = [(centre[0] + hole_radius * math.cos(turn + k * math.pi / 3),
                  centre[1] + hole_radius * math.sin(turn + k * math.pi / 3)) for k in range(6)]
    self.hole_shape = Polygon(self.hole)

  def distance(self, p):
    disc = math.hypot(p[0] - self.centre[0], p[1] - self.centre[1]) - self.radius
    return max(disc, -self.hole_shape.distance(p))

  def svg(self, width_extra, paint):
    c, r = self.centre, self.radius
    hole = " ".join(("M" if k == 0 else "L") + " %.2f %.2f" % pt
                    for k, pt in enumerate(reversed(self.hole)))
    d = ("M %.2f %.2f A %.2f %.2f 0 1 1 %.2f %.2f A %.2f %.2f 0 1 1 %.2f %.2f Z %s Z" %
         (c[0] - r, c[1], r, r, c[0] + r, c[1], r, r, c[0] - r, c[1], hole))
    if width_extra:
      return ('<path d="%s" fill="%s" fill-rule="evenodd" stroke="%s" stroke-width="%.2f" '
              'stroke-linejoin="miter"/>' % (d, paint, paint, 2 * width_extra))
    return '<path d="%s" fill="%s" fill-rule="evenodd"/>' % (d, paint)


class Part:
  """Shapes that are outlined and filled together, shaded in bands across
  `normal` (lit where the band coordinate is high)."""

  def __init__(self, name, shapes, material, origin, normal, band):
    self.name, self.shapes, self.material = name, shapes, material
    self.origin, self.normal, self.band = origin, normal, band

  def distance(self, p):
    return min(shape.distance(p) for shape in self.shapes)

  def shade(self, p):
    t = dot((p[0] - self.origin[0], p[1] - self.origin[1]), self.normal)
    if t > self.band:
      return self.material + "_hi"
    if t < -self.band:
      return self.material + "_lo"
    return self.material


def drawing():
  """The crossed tools, bottom to top."""
  along_spanner = (SQ, SQ)  # from the jaw (top left) to the ring (bottom right)
  across_spanner = (SQ, -SQ)  # towards the top right, the lit side
  jaw_centre, ring_centre = (62.0, 62.0), (198.0, 198.0)
  spanner = Part("spanner", [
      Capsule(jaw_centre, ring_centre, 13),
      Jaw(jaw_centre, 40, mul(along_spanner, -1), 17, 6),
      Ring(ring_centre, 32, 16, math.pi / 12),
  ], "steel", jaw_centre, across_spanner, 5)

  along_hammer = (SQ, -SQ)  # from the end of the handle towards the head
  across_hammer = (-SQ, -SQ)  # towards the top left, the lit side
  head_centre = (182.0, 74.0)
  handle_end = (58.0, 198.0)

  def at(s, q):
    # A point `s` along the head (down-right positive) and `q` along the
    # handle from the head's centre.
    return add(head_centre, add(mul(across_hammer, -s), mul(along_hammer, q)))

  handle = Part("handle", [Capsule(handle_end, head_centre, 13)], "handle", head_centre,
                across_hammer, 5)
  grip_top = add(handle_end, mul(along_hammer, 52))
  grip = Part("grip", [Capsule(handle_end, grip_top, 15)], "grip", head_centre, across_hammer, 6)
  body = Polygon([at(-60, -13), at(-60, 13), at(-20, 20), at(44, 20), at(44, -20), at(-20, -20)])
  face = Polygon([at(38, -27), at(38, 27), at(62, 27), at(62, -27)])
  # Make both polygons clockwise on screen whatever the axes' handedness.
  for poly in (body, face):
    if signed_area(poly.points) < 0:
      poly.__init__(list(reversed(poly.points)))
  head = Part("head", [body, face], "head", head_centre, (0.0, -1.0), 10)
  return [spanner, handle, grip, head]


def signed_area(points):
  total = 0.0
  for i in range(len(points)):
    (x0, y0), (x1, y1) = points[i], points[(i + 1) % len(points)]
    total += x0 * y1 - x1 * y0
  return total / 2  # positive: clockwise on screen (y down)


def sample(parts, p, outline):
  """The material at point p, or None where the icon is transparent."""
  found = None
  for part in parts:
    d = part.distance(p)
    if d < 0:
      found = part.shade(p)
    elif d < outline:
      found = "outline"
  return found


def outline_width(size):
  # One pixel at 32; the same line at 16 (two would swallow the drawing) and
  # a steady, finer line from 48 up.
  return 8.0 if size <= 32 else 6.0


# --------------------------------------------------------------------------
# Rasterising


def render_smooth(parts, size, subsamples):
  """RGBA rows, each pixel the average of subsamples x subsamples points."""
  scale = 256.0 / size
  outline = outline_width(size)
  rows = []
  for y in range(size):
    row = []
    for x in range(size):
      r = g = b = a = 0
      for sy in range(subsamples):
        for sx in range(subsamples):
          p = ((x + (sx + 0.5) / subsamples) * scale, (y + (sy + 0.5) / subsamples) * scale)
          m = sample(parts, p, outline)
          if m is not None:
            cr, cg, cb = MATERIALS[m][0]
            r, g, b, a = r + cr, g + cg, b + cb, a + 1
      if a:
        n = subsamples * subsamples
        row.append((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
      else:
        row.append((0, 0, 0, 0))
    rows.append(row)
  return rows


def render_indexed(parts, size):
  """Palette indices (None: transparent): each pixel takes the material most
  of its 4 x 4 points have, so thin lines keep a pixel when they cover it."""
  scale = 256.0 / size
  outline = outline_width(size)
  rows = []
  for y in range(size):
    row = []
    for x in range(size):
      votes = {}
      for sy in range(4):
        for sx in range(4):
          p = ((x + (sx + 0.5) / 4) * scale, (y + (sy + 0.5) / 4) * scale)
          m = sample(parts, p, outline)
          key = None if m is None else MATERIALS[m][1]
          votes[key] = votes.get(key, 0) + 1
      covered = 16 - votes.get(None, 0)
      if covered < 8:
        row.append(None)
      else:
        votes.pop(None, None)
        row.append(max(sorted(votes), key=lambda k: votes[k]))
    rows.append(row)
  return rows


def svg_text(parts):
  def hexcolour(material):
    return "#%02x%02x%02x" % MATERIALS[material][0]

  out = [
      '<?xml version="1.0" encoding="UTF-8"?>',
      '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">',
      "  <title>K4950 PC Config</title>",
      "  <defs>",
  ]
  for part in parts:
    # Hard stops: the same three bands as the bitmaps.
    ox, oy = part.origin
    nx, ny = part.normal
    reach = 400.0
    lo = 0.5 - part.band / (2 * reach)
    hi = 0.5 + part.band / (2 * reach)
    out.append('    <linearGradient id="%s" gradientUnits="userSpaceOnUse" '
               'x1="%.2f" y1="%.2f" x2="%.2f" y2="%.2f">' %
               (part.name, ox - nx * reach, oy - ny * reach, ox + nx * reach, oy + ny * reach))
    for offset, material in ((0, "_lo"), (lo, "_lo"), (lo, ""), (hi, ""), (hi, "_hi"), (1, "_hi")):
      out.append('      <stop offset="%.4f" stop-color="%s"/>' %
                 (offset, hexcolour(part.material + material)))
    out.append("    </linearGradient>")
  out.append("  </defs>")
  width = outline_width(256)
  for part in parts:
    out.append('  <g id="%s-part">' % part.name)
    for shape in part.shapes:
      out.append("    " + shape.svg(width, hexcolour("outline")))
    for shape in part.shapes:
      out.append("    " + shape.svg(0, "url(#%s)" % part.name))
    out.append("  </g>")
  out.append("</svg>")
  return "\n".join(out) + "\n"
