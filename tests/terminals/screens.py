#!/usr/bin/env python3
"""Reads X window dumps (xwd) and checks what the browser drew in them.

  screens.py png DUMP PNG                       writes the dump as a PNG, to look at
  screens.py drawn DUMP                         the window shows more than a blank screen
  screens.py pixels DUMP SYMBOLS_DUMP           the picture in DUMP is drawn in pixels
  screens.py lines DUMP ROWS FIRST LAST         rows FIRST..LAST of a ROWS-row window hold a
                                                line drawn across the window (a border)
  screens.py no-yellow DUMP ROWS FIRST LAST     rows FIRST..LAST of a ROWS-row window hold
                                                text, none of it yellow

Only the standard library: the dumps are 24- or 32-bit TrueColor ZPixmaps, as xwd writes them
of an Xvfb screen.
"""
import struct
import sys
import zlib


class Dump:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        fields = struct.unpack(">25I", data[:100])
        header_size, version, pixmap_format, depth, width, height = fields[:6]
        byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
        masks = fields[14:17]
        colours = fields[19]
        if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
            raise SystemExit(f"{path}: not a 24- or 32-bit ZPixmap dump")
        self.width, self.height = width, height
        self.start = header_size + 12 * colours
        self.step = bits_per_pixel // 8
        self.bytes_per_line = bytes_per_line
        self.data = data
        self.order = "little" if byte_order == 0 else "big"
        self.masks = masks
        self.shifts = [(mask & -mask).bit_length() - 1 for mask in masks]
        self._rows = None

    def line(self, y):
        """The bytes of one row of pixels, to compare rows quickly."""
        at = self.start + y * self.bytes_per_line
        return self.data[at:at + self.width * self.step]

    @property
    def rows(self):
        if self._rows is None:
            self._rows = []
            for y in range(self.height):
                line = self.line(y)
                row = []
                for x in range(0, self.width * self.step, self.step):
                    value = int.from_bytes(line[x:x + self.step], self.order)
                    row.append(tuple((value & m) >> s for m, s in zip(self.masks, self.shifts)))
                self._rows.append(row)
        return self._rows

    def png(self, path):
        raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in self.rows)

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
            f.write(chunk(b"IEND", b""))


def changed_columns(dump, box):
    """The x positions inside a box where a pixel differs from its left neighbour."""
    left, top, right, bottom = box
    columns = set()
    for y in range(top, bottom):
        row = dump.rows[y]
        for x in range(left + 1, right):
            if row[x] != row[x - 1]:
                columns.add(x)
    return columns


def pixels(picture_path, symbols_path):
    """The same screen drawn once with the picture, once with half blocks: where they differ is
    the picture. Half blocks change colour only at cell edges; a picture in pixels changes
    colour between most neighbouring pixels."""
    picture, symbols = Dump(picture_path), Dump(symbols_path)
    if (picture.width, picture.height) != (symbols.width, symbols.height):
        raise SystemExit("the two dumps differ in size")
    per_row, per_column = {}, {}
    for y in range(picture.height):
        if picture.line(y) == symbols.line(y):
            continue
        for x in range(picture.width):
            if picture.rows[y][x] != symbols.rows[y][x]:
                per_row[y] = per_row.get(y, 0) + 1
                per_column[x] = per_column.get(x, 0) + 1
    if not per_row:
        print("no picture in pixels: the screen is the one drawn in half blocks")
        return 1

    # The picture is where most rows and columns differ; a stray cell elsewhere is not.
    def span(counts):
        most = max(counts.values())
        kept = [at for at, count in counts.items() if count >= most // 4]
        return min(kept), max(kept) + 1

    left, right = span(per_column)
    top, bottom = span(per_row)
    box = (left, top, right, bottom)
    drawn = len(changed_columns(picture, box))
    blocks = len(changed_columns(symbols, box))
    width = box[2] - box[0]
    print(f"picture area {box}: colour changes at {drawn} of {width} columns in pixels, "
          f"{blocks} in half blocks")
    return 0 if drawn > width // 2 and drawn > 2 * blocks else 1


def lines(path, rows, first, last):
    """A border drawn across the window: a pixel row of one colour, not the background, over
    most of the width, within the given text rows."""
    dump = Dump(path)
    background = dump.rows[dump.height // 2][1]
    cell = dump.height / rows
    for y in range(int(first * cell), min(dump.height, int((last + 1) * cell))):
        row = dump.rows[y]
        counts = {}
        for pixel in row:
            if pixel != background:
                counts[pixel] = counts.get(pixel, 0) + 1
        if counts and max(counts.values()) > 0.8 * dump.width:
            print(f"a line across the window at y={y}")
            return 0
    print(f"no line across the window in rows {first} to {last}")
    return 1


def no_yellow(path, rows, first, last):
    """Text in the rows, in colours other than yellow (red and green strong, blue weak), which
    fades into a light background."""
    dump = Dump(path)
    background = dump.rows[dump.height // 2][1]
    cell = dump.height / rows
    yellow = text = 0
    for y in range(int(first * cell), min(dump.height, int((last + 1) * cell))):
        for pixel in dump.rows[y]:
            if pixel == background:
                continue
            text += 1
            red, green, blue = pixel[:3]
            if red > 150 and green > 150 and blue < 100 and abs(red - green) < 48:
                yellow += 1
    print(f"{text} pixels drawn in rows {first} to {last}, {yellow} of them yellow")
    return 0 if text > 0 and yellow == 0 else 1


def drawn(path):
    dump = Dump(path)
    pixels = set()
    for y in range(0, dump.height, 4):
        line = dump.line(y)
        pixels.update(line[x:x + dump.step] for x in range(0, len(line), 4 * dump.step))
        if len(pixels) > 4:
            return 0
    return 1


def main(argv):
    if len(argv) == 3 and argv[1] == "drawn":
        return drawn(argv[2])
    if len(argv) == 4 and argv[1] == "png":
        Dump(argv[2]).png(argv[3])
        return 0
    if len(argv) == 4 and argv[1] == "pixels":
        return pixels(argv[2], argv[3])
    if len(argv) == 6 and argv[1] == "lines":
        return lines(argv[2], int(argv[3]), int(argv[4]), int(argv[5]))
    if len(argv) == 6 and argv[1] == "no-yellow":
        return no_yellow(argv[2], int(argv[3]), int(argv[4]), int(argv[5]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
