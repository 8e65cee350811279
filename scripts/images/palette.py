"""The 16 colours of a 4-bit icon or bitmap, and the materials the icon is
drawn in, each with its colour for the smooth sizes and its palette index for
the 16-colour icon."""

# The standard 16-colour icon palette, in its usual index order.
VGA = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, MAROON, OLIVE, NAVY, SILVER, GREY = 0, 1, 3, 4, 7, 8
RED, YELLOW, BLUE, WHITE = 9, 11, 12, 15

# Each material: (colour for the smooth sizes, index for the 16-colour icon).
MATERIALS = {
    "outline": ((34, 34, 38), BLACK),
    "steel": ((192, 198, 206), SILVER),
    "steel_hi": ((246, 248, 250), WHITE),
    "steel_lo": ((120, 128, 140), GREY),
    "head": ((112, 118, 128), GREY),
    "head_hi": ((182, 188, 196), SILVER),
    "head_lo": ((80, 84, 92), GREY),
    "handle": ((238, 190, 32), YELLOW),
    "handle_hi": ((252, 226, 116), YELLOW),
    "handle_lo": ((170, 122, 16), OLIVE),
    "grip": ((44, 44, 48), BLACK),
    "grip_hi": ((104, 104, 112), GREY),
    "grip_lo": ((44, 44, 48), BLACK),
}
