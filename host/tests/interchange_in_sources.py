#!/usr/bin/python3
"""The save conformance table's sources and their readings.

Writes each source image (Pillow, ImageMagick where installed, and BMP
layouts neither writes, built here from their definition) as DIR/NAME.EXT,
and beside each, NAME.EXT.pillow.ppm: the image as Pillow reads it, alpha
composited onto white.

usage: interchange_in_sources.py DIR
"""
import os
import struct
import subprocess
import sys

from PIL import Image, ImageDraw

W, H = 37, 23  # odd sizes: padding of every row and plane shows


def content():
    """Gradients per channel, an off-centre rectangle and a diagonal."""
    im = Image.new("RGB", (W, H))
    im.putdata([(x * 255 // (W - 1), y * 255 // (H - 1), (x + y) * 255 // (W + H - 2))
                for y in range(H) for x in range(W)])
    d = ImageDraw.Draw(im)
    d.rectangle((5, 3, 14, 9), fill=(250, 240, 10))
    d.line((0, 0, W - 1, H - 1), fill=(0, 0, 0))
    return im


def two_tone():
    im = Image.new("1", (W, H), 1)
    d = ImageDraw.Draw(im)
    d.rectangle((5, 3, 14, 9), fill=0)
    d.line((0, 0, W - 1, H - 1), fill=0)
    return im


def with_alpha(im):
    rgba = im.convert("RGBA")
    rgba.putalpha(Image.linear_gradient("L").transpose(Image.Transpose.ROTATE_90).resize((W, H)))
    return rgba


def bmp(width, height, bits, compression, data, palette=b"", header=40, masks=b""):
    """A BMP file of the given fields; the 108 and 124-byte headers carry the masks."""
    fields = struct.pack("<IiiHHIIiiII", header, width, height, 1, bits, compression, len(data), 2835, 2835,
                         len(palette) // 4, 0)
    fields += masks if header == 40 else (masks + bytes(header - 40 - len(masks)))
    offset = 14 + len(fields) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + fields + palette + data


def palette_of(im):
    colours = im.getpalette()[: 3 * 16]
    return b"".join(bytes((colours[i + 2], colours[i + 1], colours[i], 0)) for i in range(0, len(colours), 3))


def rle4(im):
    """RLE4 rows, bottom-up: runs of one index and, at each row's start, an absolute run."""
    out = bytearray()
    for y in reversed(range(H)):
        row = [im.getpixel((x, y)) for x in range(W)]
        out += bytes((0, 5))
        packed = [row[i] << 4 | (row[i + 1] if i + 1 < 5 else 0) for i in range(0, 5, 2)]
        out += bytes(packed) + bytes(len(packed) & 1)
        x = 5
        while x < W:
            n = 1
            while x + n < W and row[x + n] == row[x] and n < 255:
                n += 1
            out += bytes((n, row[x] << 4 | row[x]))
            x += n
        out += bytes((0, 0))
    return bytes(out + bytes((0, 1)))


def top_down(im):
    rgb = im.convert("RGB")
    stride = (W * 3 + 3) // 4 * 4
    rows = b""
    for y in range(H):
        row = b"".join(bytes((b, g, r)) for r, g, b in (rgb.getpixel((x, y)) for x in range(W)))
        rows += row + bytes(stride - len(row))
    return bmp(W, -H, 24, 0, rows)


def v4_565(im):
    rgb = im.convert("RGB")
    stride = (W * 2 + 3) // 4 * 4
    rows = b""
    for y in reversed(range(H)):
        row = b"".join(struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
                       for r, g, b in (rgb.getpixel((x, y)) for x in range(W)))
        rows += row + bytes(stride - len(row))
    return bmp(W, H, 16, 3, rows, header=108, masks=struct.pack("<IIII", 0xF800, 0x07E0, 0x001F, 0))


def magick(source, out, *options):
    try:
        subprocess.run(["convert", source, *options, out], check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError):
        pass


def pillow_reading(path):
    im = Image.open(path)
    if im.mode in ("RGBA", "LA", "PA") or "transparency" in im.info:
        im = im.convert("RGBA")
        white = Image.new("RGBA", im.size, (255, 255, 255, 255))
        im = Image.alpha_composite(white, im)
    return im.convert("RGB")


def make(folder):
    rgb, mono = content(), two_tone()
    p16 = rgb.quantize(16)
    p256 = rgb.quantize(256)
    saves = {
        "png-rgb.png": (rgb, {}),
        "png-rgba.png": (with_alpha(rgb), {}),
        "png-grey.png": (rgb.convert("L"), {}),
        "png-grey-alpha.png": (with_alpha(rgb).convert("LA"), {}),
        "png-palette-8.png": (p256, {}),
        "png-palette-4.png": (p16, {"bits": 4}),
        "png-1.png": (mono, {}),
        "tiff-rgb.tif": (rgb, {}),
        "tiff-rgba.tif": (with_alpha(rgb), {}),
        "tiff-grey-alpha.tif": (with_alpha(rgb).convert("LA"), {}),
        "tiff-1.tif": (mono, {"compression": "group4"}),
        "pnm-ppm.ppm": (rgb, {}),
        "pnm-pgm.pgm": (rgb.convert("L"), {}),
        "pnm-pbm.pbm": (mono, {}),
        "gif-palette.gif": (p256, {}),
        "jpeg-rgb.jpg": (rgb, {"quality": 95}),
        "jpeg-grey.jpg": (rgb.convert("L"), {"quality": 95}),
        "webp-lossless.webp": (rgb, {"lossless": True}),
        "webp-rgba.webp": (with_alpha(rgb), {"lossless": True}),
        "jp2-rgb.jp2": (rgb, {"irreversible": False}),
        "bmp-1.bmp": (mono, {}),
        "bmp-8.bmp": (p256, {}),
        "bmp-grey.bmp": (rgb.convert("L"), {}),
        "bmp-24.bmp": (rgb, {}),
        "bmp-32-rgba.bmp": (with_alpha(rgb), {}),
    }
    for name, (im, options) in saves.items():
        try:
            im.save(os.path.join(folder, name), **options)
        except (OSError, KeyError, ValueError):
            pass
    # A 1-bit PNG of two colours, yellow on blue.
    coloured = mono.convert("P")
    coloured.putpalette([0, 0, 160, 255, 255, 0])
    coloured.save(os.path.join(folder, "png-1-colour.png"), bits=1)
    # Two colours too close for a 1-bit page's header to tell apart.
    coloured.putpalette([100, 100, 100, 103, 102, 101])
    coloured.save(os.path.join(folder, "png-1-close-colours.png"), bits=1)
    # A GIF and a PNG with a transparent colour.
    p256.save(os.path.join(folder, "gif-transparent.gif"), transparency=0)
    p256.save(os.path.join(folder, "png-palette-transparent.png"), transparency=0)
    rgb.save(os.path.join(folder, "source.png"))
    p16.save(os.path.join(folder, "source-16.png"))
    src, src16 = os.path.join(folder, "source.png"), os.path.join(folder, "source-16.png")
    magick(src, os.path.join(folder, "bmp-565.bmp"), "-define", "bmp:subtype=RGB565")
    magick(src, os.path.join(folder, "bmp-555.bmp"), "-define", "bmp:subtype=RGB555")
    magick(src16, os.path.join(folder, "bmp-rle8.bmp"), "-compress", "RLE", "BMP3:" + os.path.join(folder, "x"))
    magick(os.path.join(folder, "png-rgba.png"), os.path.join(folder, "bmp-v5-alpha.bmp"), "-alpha", "on")
    magick(src, os.path.join(folder, "bmp-v5.bmp"))
    magick(src16, os.path.join(folder, "bmp-4.bmp"), "-type", "palette", "BMP3:" + os.path.join(folder, "y"))
    magick(src, os.path.join(folder, "bmp-core.bmp"), "BMP2:" + os.path.join(folder, "z"))
    for made, name in (("x", "bmp-rle8.bmp"), ("y", "bmp-4.bmp"), ("z", "bmp-core.bmp")):
        if os.path.exists(os.path.join(folder, made)):
            os.replace(os.path.join(folder, made), os.path.join(folder, name))
    built = {
        "bmp-rle4.bmp": bmp(W, H, 4, 2, rle4(p16), palette_of(p16)),
        "bmp-top-down.bmp": top_down(rgb),
        "bmp-v4-565.bmp": v4_565(rgb),
    }
    for name, data in built.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    for name in os.listdir(folder):
        if name.startswith("source") or name.endswith(".ppm") and not name.startswith("pnm-"):
            continue
        path = os.path.join(folder, name)
        try:
            pillow_reading(path).save(path + ".pillow.ppm")
        except OSError:
            pass


if __name__ == "__main__":
    make(sys.argv[1])
