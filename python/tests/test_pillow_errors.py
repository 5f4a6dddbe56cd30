"""Errors where and as Pillow raises them: open reads the header, load() the
page; a page whose data gives out is Pillow's truncation OSError at load(),
a page too large for Image.MAX_IMAGE_PIXELS Pillow's decompression bomb, and
a PCX header in a layout the filter does not read an OSError saying why,
never "cannot identify". Each file is a small one made here, with Pillow's
own reader (PcxImagePlugin, which the plugin leaves as it is) as the oracle
of what it raises."""

import io
import struct
import unittest
import warnings
from unittest import mock

from PIL import Image, ImageFile, PcxImagePlugin, UnidentifiedImageError

import pcxfilter
import pcxfilter.pillow
from support import ScratchTest


def header(bits, planes, width, height, line, version=5, encoding=1):
    """A PCX header of a window width x height from the origin (the fields
    taken unsigned, as 16 bits), `line` bytes a plane line."""
    fields = struct.pack("<BBBBHHHHHH", 10, version, encoding, bits, 0, 0, (width - 1) & 0xFFFF,
                         (height - 1) & 0xFFFF, 72, 72)
    fields += bytes(48) + bytes([0, planes]) + struct.pack("<HH", line & 0xFFFF, 1)
    return fields + bytes(128 - len(fields))


def runs(count, value=0):
    """count bytes of value, run-length coded."""
    coded = b""
    while count:
        run = min(count, 63)
        coded += bytes([0xC0 | run, value])
        count -= run
    return coded


PALETTE_BLOCK = b"\x0c" + bytes(range(256)) * 3

# Pages that open but whose data does not fill their window, each as a file
# Pillow's own test suite holds one of the kind: (file, loads as far as its
# data goes when asked).
SHORT = {
    # 64 x 20, the data ending in row 4.
    "data ending early": (header(1, 1, 64, 20, 8) + runs(24), True),
    # 1 bit x 2 planes, 256 wide, lines of 2 bytes: 16 columns.
    "two planes of lines too narrow": (header(1, 2, 256, 1, 2, version=2) + runs(4), True),
    # 8 bits, 88 wide, lines of 12 bytes: 12 columns, the palette block behind them.
    "8-bit lines too narrow": (header(8, 1, 88, 52, 12) + runs(12 * 52, 5) + PALETTE_BLOCK, True),
    # Lines of 0 bytes, and an encoding byte of 32.
    "lines of no bytes": (header(1, 2, 1, 1, 0, version=0, encoding=32) + b"\x00", False),
}

# PCX headers of layouts the filter does not read: the OSError at open names why.
UNREAD = {
    "no planes": (header(1, 0, 8, 1, 2) + runs(2), "no planes"),
    "two planes of 8 bits": (header(8, 2, 8, 1, 8) + runs(16), "2 planes of 8 bits"),
    "3 bits x 1 plane": (header(3, 1, 8, 1, 4) + runs(4), "3 bits x 1 plane"),
    # Pillow's writer's line for a page 32768 wide, past the field's signed 16 bits.
    "a line of 32768 bytes": (header(8, 1, 32768, 1, 32768) + runs(32768, 1) + PALETTE_BLOCK,
                              "32768 bytes per plane line"),
}


def pillows_own(data):
    """The file opened and loaded by Pillow's own reader: None, or what it raised."""
    try:
        image = PcxImagePlugin.PcxImageFile(io.BytesIO(data))
        image.load()
    except Exception as error:  # noqa: BLE001 - what Pillow raises is the answer
        return error
    return None


class PagesCutShort(ScratchTest):
    def test_load_raises_pillows_truncation_error(self):
        for what, (data, _) in SHORT.items():
            with self.subTest(what):
                self.assertIsInstance(pillows_own(data), OSError)
                image = Image.open(io.BytesIO(data))  # open reads the header only, and never fails on the rows
                with self.assertRaisesRegex(OSError, "^image file is truncated") as raised:
                    image.load()
                self.assertIsInstance(raised.exception.__cause__, pcxfilter.DamagedError)

    def test_load_truncated_images_gives_what_there_is(self):
        for what, (data, loadable) in SHORT.items():
            with self.subTest(what), mock.patch.object(ImageFile, "LOAD_TRUNCATED_IMAGES", True):
                image = Image.open(io.BytesIO(data))
                if not loadable:
                    with self.assertRaisesRegex(OSError, "^image file is truncated"):
                        image.load()
                    continue
                image.load()
                x_max, y_max = struct.unpack("<HH", data[8:12])
                self.assertEqual(image.size, (x_max + 1, y_max + 1))
        # The columns past a narrow line are blank: the page's own 16 are set.
        data, _ = SHORT["two planes of lines too narrow"]
        data = data[:128] + runs(4, 0xFF)
        with mock.patch.object(ImageFile, "LOAD_TRUNCATED_IMAGES", True), Image.open(io.BytesIO(data)) as image:
            row = [image.getpixel((x, 0)) for x in range(256)]
        self.assertEqual(row, [3] * 16 + [0] * 240)

    def test_the_module_refuses_them_unless_damaged(self):
        for what, (data, loadable) in SHORT.items():
            with self.subTest(what):
                page = pcxfilter.open(memoryview(data)).pages[0]
                self.assertIn("damaged", page.info)
                with self.assertRaises(pcxfilter.DamagedError):
                    page.to_pil()
                if loadable:
                    self.assertEqual(page.to_pil(damaged=True).size, (page.info["width"], page.info["height"]))


class Limits(ScratchTest):
    def test_a_65535_square_header_is_a_decompression_bomb(self):
        data = header(1, 1, 65535, 65535, 8192) + runs(100)
        with self.assertRaises(Image.DecompressionBombError):
            Image.open(io.BytesIO(data))

    def test_the_limit_is_image_max_image_pixels_for_every_frame(self):
        path = self.path("two.dcx")
        pcxfilter.save(path, [Image.new("L", (10, 10)), Image.new("L", (30, 10))])
        with mock.patch.object(Image, "MAX_IMAGE_PIXELS", 100):
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                image = Image.open(path)  # 100 pixels: within the limit
            with self.assertRaises(Image.DecompressionBombError):
                image.seek(1)  # 300 pixels, past twice the limit
            self.assertEqual(image.tell(), 0)
            image.close()
        with mock.patch.object(Image, "MAX_IMAGE_PIXELS", 60), self.assertWarns(Image.DecompressionBombWarning):
            Image.open(path).close()  # past the limit, within twice it


class LayoutsTheFilterDoesNotRead(unittest.TestCase):
    def test_open_raises_an_oserror_saying_why(self):
        for what, (data, words) in UNREAD.items():
            with self.subTest(what):
                with self.assertRaises(OSError) as raised:
                    Image.open(io.BytesIO(data))
                self.assertNotIsInstance(raised.exception, UnidentifiedImageError)
                self.assertIn(words, str(raised.exception))


if __name__ == "__main__":
    unittest.main()
