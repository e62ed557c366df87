#!/usr/bin/python3
"""Writes the BMP, GIF and TIFF files the bitmap decoding tests read, and what Pillow reads from them.

Run from anywhere with Debian's python3 (python3-pil) and tiffcp (libtiff-tools):
    /usr/bin/python3 tests/data/bitmaps/make_bitmaps.py
Pillow writes what it can; the rest is written byte by byte here (4-bit, run-length and top-down
BMP, premultiplied TIFF) or copied by tiffcp (tiled and multi-strip TIFF). Every file is then read
back by Pillow, whose pixels go to NAME.rgba: width and height (32-bit little-endian), then R, G,
B, A per pixel, top row first. bitmaps.list names each file with a length at which Pillow finds it
truncated (the tests cut the file there and expect it refused).
"""
import io
import os
import struct
import subprocess
import sys

from PIL import Image, ImageFile

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 29, 19


def rgb(x, y):
    return (x * 8 + 3, y * 13 + 7, (x * y * 5 + 11) % 256)


def alpha(x, y):
    return (x * 9 + y * 17) % 256


def rgb_image():
    im = Image.new("RGB", (W, H))
    im.putdata([rgb(x, y) for y in range(H) for x in range(W)])
    return im


def rgba_image():
    im = Image.new("RGBA", (W, H))
    im.putdata([rgb(x, y) + (alpha(x, y),) for y in range(H) for x in range(W)])
    im.putpixel((0, 0), (10, 5, 6, 13))  # a faint pixel whose colour a premultiplied read loses
    return im


def palette(count):
    return [((i * 37 + 5) % 256, (i * 91 + 17) % 256, (i * 53 + 101) % 256) for i in range(count)]


def palette_image():
    im = Image.new("P", (W, H))
    im.putpalette([c for rgb3 in palette(256) for c in rgb3])
    im.putdata([(x + y * W) % 256 for y in range(H) for x in range(W)])
    return im


# ---- BMP written byte by byte ----

def bmp(bits, compression, colors, data, height=H):
    pal = b"".join(bytes((b, g, r, 0)) for (r, g, b) in colors)
    offset = 14 + 40 + len(pal)
    info = struct.pack("<IiiHHIIiiII", 40, W, height, 1, bits, compression, len(data), 2835, 2835, len(colors), 0)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + pal + data


def pad4(row):
    return row + b"\0" * (-len(row) % 4)


def nibbles(indices):
    if len(indices) % 2:
        indices = indices + [0]
    return bytes((indices[i] << 4) | indices[i + 1] for i in range(0, len(indices), 2))


def index16(x, y):
    return (x // 3 + y) % 16


def index256(x, y):
    return (x // 4 * 7 + y * 3) % 256


def bmp_4bit():
    rows = [pad4(nibbles([index16(x, y) for x in range(W)])) for y in reversed(range(H))]
    return bmp(4, 0, palette(16), b"".join(rows))


def rle_row(indices, rle4):
    """Runs of three or more as encoded runs, other stretches in absolute mode (lengths Pillow reads
    without padding: even for 8 bits, a multiple of four for 4 bits), the rest as short runs."""
    out = bytearray()
    x = 0
    unit = 4 if rle4 else 2
    while x < len(indices):
        run = 1
        while x + run < len(indices) and indices[x + run] == indices[x] and run < 255:
            run += 1
        if run >= 3:
            out += bytes((run, (indices[x] << 4 | indices[x]) if rle4 else indices[x]))
            x += run
            continue
        end = x
        while end < len(indices) and not (end + 2 < len(indices) and indices[end] == indices[end + 1] == indices[end + 2]):
            end += 1
        count = (end - x) // unit * unit
        if count >= unit:
            chunk = indices[x:x + count]
            out += bytes((0, count)) + (nibbles(chunk) if rle4 else bytes(chunk))
            x += count
        else:
            out += bytes((1, (indices[x] << 4) if rle4 else indices[x]))
            x += 1
    return bytes(out)


def bmp_rle(rle4):
    index = index16 if rle4 else index256
    rows = [rle_row([index(x, y) for x in range(W)], rle4) for y in reversed(range(H))]
    data = b"\0\0".join(rows) + b"\0\1"  # end of line between rows, end of bitmap after the last
    return bmp(4 if rle4 else 8, 2 if rle4 else 1, palette(16 if rle4 else 256), data)


def bmp_topdown():
    rows = [pad4(b"".join(bytes(reversed(rgb(x, y))) for x in range(W))) for y in range(H)]
    return bmp(24, 0, [], b"".join(rows), height=-H)


# ---- TIFF edits ----

def set_extra_samples(data, value):
    """The first ExtraSamples value of a little-endian TIFF's first directory."""
    data = bytearray(data)
    assert data[:4] == b"II*\0"
    ifd = struct.unpack_from("<I", data, 4)[0]
    for i in range(struct.unpack_from("<H", data, ifd)[0]):
        entry = ifd + 2 + 12 * i
        tag, kind, count = struct.unpack_from("<HHI", data, entry)
        if tag == 338:
            assert kind == 3 and count == 1
            struct.pack_into("<H", data, entry + 8, value)
            return bytes(data)
    raise AssertionError("no ExtraSamples")


def premultiplied_rgba():
    im = rgba_image()
    pre = Image.new("RGBA", (W, H))
    pre.putdata([(r * a // 255, g * a // 255, b * a // 255, a) for (r, g, b, a) in im.getdata()])
    out = io.BytesIO()
    pre.save(out, "TIFF")
    return set_extra_samples(out.getvalue(), 1)


def grey16():
    im = Image.new("I;16", (W, H))
    im.putdata([(x * 2111 + y * 3301) % 65536 for y in range(H) for x in range(W)])
    return im


def cmyk():
    im = Image.new("CMYK", (W, H))
    im.putdata([(x * 8 + 3, y * 13 + 7, (x * y * 5 + 11) % 256, (x * 17 + y * 11) % 256) for y in range(H) for x in range(W)])
    return im


def saved(im, fmt, **options):
    out = io.BytesIO()
    im.save(out, fmt, **options)
    return out.getvalue()


def tiffcp(source, *args):
    src, dst = os.path.join(HERE, ".src.tif"), os.path.join(HERE, ".dst.tif")
    with open(src, "wb") as f:
        f.write(source)
    subprocess.run(["tiffcp", *args, src, dst], check=True)
    with open(dst, "rb") as f:
        data = f.read()
    os.remove(src)
    os.remove(dst)
    return data


def animated_gif():
    frames = [palette_image(), rgb_image().quantize(64), Image.new("RGB", (W, H), (200, 30, 90))]
    out = io.BytesIO()
    frames[0].save(out, "GIF", save_all=True, append_images=frames[1:], duration=100, loop=0, interlace=False)
    return out.getvalue()


def transparent_gif():
    im = palette_image()
    return saved(im, "GIF", transparency=7, interlace=False)


def files():
    rgb_tif = saved(rgb_image(), "TIFF")
    return {
        "bmp-1bit.bmp": saved(rgb_image().convert("L").point(lambda v: 255 if v > 100 else 0).convert("1"), "BMP"),
        "bmp-4bit.bmp": bmp_4bit(),
        "bmp-8bit.bmp": saved(palette_image(), "BMP"),
        "bmp-24bit.bmp": saved(rgb_image(), "BMP"),
        "bmp-32bit.bmp": saved(rgb_image().convert("RGBA"), "BMP"),
        "bmp-rle4.bmp": bmp_rle(True),
        "bmp-rle8.bmp": bmp_rle(False),
        "bmp-topdown.bmp": bmp_topdown(),
        "gif-plain.gif": saved(palette_image(), "GIF", interlace=False),
        "gif-interlaced.gif": saved(palette_image(), "GIF", interlace=True),
        "gif-transparent.gif": transparent_gif(),
        "gif-animated.gif": animated_gif(),
        "tif-rgb.tif": rgb_tif,
        "tif-rgba-straight.tif": saved(rgba_image(), "TIFF"),
        "tif-rgba-premultiplied.tif": premultiplied_rgba(),
        "tif-grey8.tif": saved(rgb_image().convert("L"), "TIFF"),
        "tif-grey16.tif": saved(grey16(), "TIFF"),
        "tif-palette.tif": saved(palette_image(), "TIFF"),
        "tif-cmyk.tif": saved(cmyk(), "TIFF"),
        "tif-lzw.tif": saved(rgba_image(), "TIFF", compression="tiff_lzw"),
        "tif-deflate.tif": saved(rgb_image(), "TIFF", compression="tiff_adobe_deflate"),
        "tif-packbits.tif": saved(rgb_image(), "TIFF", compression="packbits"),
        "tif-g4.tif": saved(rgb_image().convert("L").point(lambda v: 255 if v > 100 else 0).convert("1"), "TIFF",
                            compression="group4"),
        "tif-strips.tif": tiffcp(rgb_tif, "-c", "none", "-r", "4"),
        "tif-strips-deflate.tif": tiffcp(rgb_tif, "-c", "zip", "-r", "4"),
        "tif-tiled.tif": tiffcp(rgb_tif, "-c", "none", "-t", "-w", "16", "-l", "16"),
        "tif-tiled-lzw.tif": tiffcp(saved(rgba_image(), "TIFF"), "-c", "lzw", "-t", "-w", "16", "-l", "16"),
    }


def pillow_rgba(data, name):
    im = Image.open(io.BytesIO(data))
    im.load()
    if im.mode == "I;16":
        # Pillow clips 16-bit grey to 8 bits; the reference keeps the high byte of its values.
        values = [v >> 8 for v in im.getdata()]
        im = Image.new("L", im.size)
        im.putdata(values)
    return im.convert("RGBA")


def gif_first_frame_data(data):
    """Where the first frame's compressed blocks begin and end."""
    at = 13 + (3 << ((data[10] & 7) + 1) if data[10] & 0x80 else 0)
    while data[at] == 0x21:  # extensions: label, then blocks up to an empty one
        at += 2
        while data[at]:
            at += data[at] + 1
        at += 1
    assert data[at] == 0x2C
    flags = data[at + 9]
    at += 10 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0) + 1  # descriptor, colours, code size
    start = at
    while data[at]:
        at += data[at] + 1
    return start, at


def truncation(data, name):
    """A length at which Pillow refuses the file: in the middle of the first frame's pixels for
    GIF, else half of it; failing that the longest cut it refuses."""
    ImageFile.LOAD_TRUNCATED_IMAGES = False
    first = len(data) // 2
    if name.endswith(".gif"):
        start, end = gif_first_frame_data(data)
        first = (start + end) // 2
    for cut in [first] + list(range(len(data) - 1, 0, -1)):
        try:
            pillow_rgba(data[:cut], name)
        except Exception:
            return cut
    raise AssertionError(name + ": Pillow reads every cut")


def main():
    listing = []
    for name, data in files().items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
        im = pillow_rgba(data, name)
        with open(os.path.join(HERE, name + ".rgba"), "wb") as f:
            f.write(struct.pack("<II", *im.size) + im.tobytes())
        listing.append(f"{name} {truncation(data, name)}")
    with open(os.path.join(HERE, "bitmaps.list"), "w") as f:
        f.write("\n".join(listing) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
