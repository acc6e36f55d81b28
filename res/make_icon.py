#!/usr/bin/env python3
"""Draws the program icon, two speech bubbles, and writes it as res/MAINICON.ico (one 32x32
image in 16 colours with a transparency mask) and as PNGs for the desktop.

The generated files are committed, so a build needs no Python. Run with --check to verify that
the committed files are exactly what this script draws, reading the ICO back with a parser of
its own rather than trusting the writer.
"""

import argparse
import pathlib
import struct
import sys
import zlib

SIZE = 32
HERE = pathlib.Path(__file__).resolve().parent

# The 16 VGA colours in the order a 4-bit Windows bitmap expects them.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK = 0

# The picture: an earlier message in a blue bubble behind the reply in a white one. One
# character per pixel; "." is transparent.
INKS = {"K": 0, "N": 4, "G": 8, "B": 12, "W": 15}
PICTURE = """
................................
....NNNNNNNNNNNNNNN.............
..NNBBBBBBBBBBBBBBBNN...........
..NBBBBBBBBBBBBBBBBBN...........
.NBBBBBBBBBBBBBBBBBBBN..........
.NBBBBBBBBBBBBBBBBBBBN..........
.NBBBBBBBBBBBBBBBBBBBN..........
.NBBBBWWBBWWBBWWBBBBBN..........
.NBBBBWWBBWWBBWWBBBBBN..........
.NBBBBBBBBBBBBBBBBBBBN..........
.NBBBBBBBBBBBBBBBBBBBN..........
.NBBBBBBBBBBKKKKKKKKKKKKKKKK....
.NBBBBBBBBKKWWWWWWWWWWWWWWWWKK..
..NBBBBBBBKWWWWWWWWWWWWWWWWWWK..
..NNBBBBBKWWWWWWWWWWWWWWWWWWWWK.
....NBBBNKWWWWWWWWWWWWWWWWWWWWK.
....NBBN.KWWWGGGGGGGGGGGGGGWWWK.
...NBBN..KWWWWWWWWWWWWWWWWWWWWK.
...NBN...KWWWWWWWWWWWWWWWWWWWWK.
..NBN....KWWWGGGGGGGGGGGWWWWWWK.
..NN.....KWWWWWWWWWWWWWWWWWWWWK.
.........KWWWWWWWWWWWWWWWWWWWWK.
.........KWWWWWWWWWWWWWWWWWWWWK.
.........KWWWWWWWWWWWWWWWWWWWWK.
..........KWWWWWWWWWWWWWWWWWWK..
..........KKWWWWWWWWWWWWWWWWKK..
............KKKKKKKKKKWWWWKK....
......................KWWWK.....
.......................KWWWK....
........................KWWK....
.........................KWK....
..........................KK....
"""

# PNG sizes installed for the desktop; the larger ones are the same pixels, enlarged.
PNG_SIZES = {32: "udpchat.png", 128: "udpchat-128.png"}


def draw():
    """The picture as rows of palette indices, None where the icon is transparent."""
    rows = PICTURE.strip("\n").split("\n")
    if len(rows) != SIZE or any(len(row) != SIZE for row in rows):
        raise ValueError(f"the picture must be {SIZE}x{SIZE} characters")
    return [[None if c == "." else INKS[c] for c in row] for row in rows]


def ico_bytes(image):
    """One BMP-in-ICO image: header, palette, 4-bit colour rows, 1-bit AND mask rows."""
    colour_row_bytes = SIZE // 2            # 16 bytes, already a multiple of 4
    mask_row_bytes = ((SIZE + 31) // 32) * 4
    colour_size = colour_row_bytes * SIZE
    mask_size = mask_row_bytes * SIZE
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, colour_size + mask_size,
                       0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)

    colour = bytearray()
    mask = bytearray()
    for row in reversed(image):             # bitmaps are stored bottom-up
        # Transparent pixels are black in the colour plane, so AND-then-XOR leaves the screen.
        indices = [BLACK if p is None else p for p in row]
        colour += bytes((indices[i] << 4) | indices[i + 1] for i in range(0, SIZE, 2))
        bits = 0
        for p in row:
            bits = (bits << 1) | (1 if p is None else 0)
        mask += bits.to_bytes(SIZE // 8, "big").ljust(mask_row_bytes, b"\0")

    body = info + palette + bytes(colour) + bytes(mask)
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(body), 6 + 16)
    return header + entry + body


def parse_ico(data):
    """Reads an ICO back into rows of RGBA, insisting on one 32x32 4-bit image with a mask."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if (reserved, kind, count) != (0, 1, 1):
        raise ValueError(f"not a one-image icon: reserved={reserved} type={kind} count={count}")
    width, height, colours, _, planes, bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6)
    if (width, height, colours, planes, bpp) != (32, 32, 16, 1, 4):
        raise ValueError(f"directory entry says {width}x{height}, {colours} colours, {bpp} bpp")
    if offset + size != len(data):
        raise ValueError(f"image at {offset}+{size} does not end the {len(data)}-byte file")
    (hsize, bw, bh, bplanes, bbpp, compression, image_size, _, _, used, _) = struct.unpack_from(
        "<IiiHHIIiiII", data, offset)
    if (hsize, bw, bh, bplanes, bbpp, compression) != (40, 32, 64, 1, 4, 0):
        raise ValueError(f"bitmap header: size={hsize} {bw}x{bh} bpp={bbpp} compression={compression}")
    palette_at = offset + hsize
    entries = used or 16
    palette = [tuple(data[palette_at + 4 * i + 2 - c] for c in range(3)) for i in range(entries)]
    colour_at = palette_at + 4 * entries
    mask_at = colour_at + 16 * 32
    if mask_at + 4 * 32 != offset + size or image_size not in (0, 16 * 32 + 4 * 32):
        raise ValueError("colour and mask planes do not fill the image exactly")

    rows = []
    for y in range(32):
        src = 31 - y
        colour_row = data[colour_at + 16 * src:colour_at + 16 * (src + 1)]
        mask_row = int.from_bytes(data[mask_at + 4 * src:mask_at + 4 * src + 4], "big")
        row = []
        for x in range(32):
            index = colour_row[x // 2] >> 4 if x % 2 == 0 else colour_row[x // 2] & 0x0F
            transparent = (mask_row >> (31 - x)) & 1
            if transparent and index != BLACK:
                raise ValueError(f"pixel {x},{y} is masked but not black: it would invert the screen")
            row.append((0, 0, 0, 0) if transparent else palette[index] + (255,))
        rows.append(row)
    return rows


def rgba_rows(image):
    return [[(0, 0, 0, 0) if p is None else PALETTE[p] + (255,) for p in row] for row in image]


def png_bytes(rows, scale):
    """An 8-bit RGBA PNG of the rows, each pixel enlarged to scale x scale (nearest neighbour)."""
    def chunk(tag, payload):
        return (struct.pack(">I", len(payload)) + tag + payload
                + struct.pack(">I", zlib.crc32(tag + payload) & 0xFFFFFFFF))

    raw = bytearray()
    for row in rows:
        line = b"".join(bytes(p) * scale for p in row)
        for _ in range(scale):
            raw += b"\0" + line
    side = len(rows) * scale
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
            # Fixed compression settings keep the committed files byte-for-byte reproducible.
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def outputs():
    image = draw()
    files = {"MAINICON.ico": ico_bytes(image)}
    for side, name in PNG_SIZES.items():
        files[name] = png_bytes(rgba_rows(image), side // SIZE)
    return image, files


def check(image, files):
    problems = []
    for name, expected in files.items():
        path = HERE / name
        if not path.exists():
            problems.append(f"{name}: missing")
        elif path.read_bytes() != expected:
            problems.append(f"{name}: differs from what make_icon.py draws; run it again")
    ico = HERE / "MAINICON.ico"
    if ico.exists():
        try:
            if parse_ico(ico.read_bytes()) != rgba_rows(image):
                problems.append("MAINICON.ico: decodes to a different picture")
        except (ValueError, struct.error, IndexError) as error:
            problems.append(f"MAINICON.ico: {error}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true", help="verify the committed files only")
    args = parser.parse_args()

    image, files = outputs()
    if not args.check:
        for name, data in files.items():
            (HERE / name).write_bytes(data)
    problems = check(image, files)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
