"""The plugin keeps Pillow's conventions wherever the file comes from (a path
Pillow opens, an open file, a BytesIO, a pipe): lazy opening, format and
frames, closing, errors after close and for foreign bytes, saving to file
objects, and the resolution both ways."""

import copy
import gc
import gzip
import io
import itertools
import os
import pickle
import struct
import threading
import unittest
import warnings
from unittest import mock

from PIL import DcxImagePlugin, Image, ImageFile, ImageSequence, PcxImagePlugin, UnidentifiedImageError

import pcxfilter
import pcxfilter.pillow
from pcxfilter import _pcxfilter
from support import ScratchTest, corpus, pattern, same_pixels

PAGES = [pattern("P", (20, 10), 200), pattern("1", (9, 9)), pattern("RGB", (7, 5)), pattern("L", (8, 3))]


class Source:
    """Opens the file's bytes the way one kind of caller hands them to Pillow."""

    def __init__(self, kind, test):
        self.kind, self.test = kind, test

    def open(self, path):
        if self.kind == "path":
            return path
        with open(path, "rb") as f:
            data = f.read()
        if self.kind == "BytesIO":
            return io.BytesIO(data)
        if self.kind == "file object":
            f = open(path, "rb")
            self.test.addCleanup(f.close)
            return f
        # A pipe, written by a thread while Pillow reads it.
        read, write = os.pipe()
        writer = threading.Thread(target=lambda: (os.write(write, data), os.close(write)))
        writer.start()
        self.test.addCleanup(writer.join)
        stream = os.fdopen(read, "rb")
        self.test.addCleanup(stream.close)
        return stream


KINDS = ("path", "file object", "BytesIO", "pipe")


def read_bytes(path_or_descriptor):
    with open(path_or_descriptor, "rb") as f:
        return f.read()


def resource_warnings(action):
    """The ResourceWarnings raised while action runs and its garbage is collected."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        action()
        gc.collect()
    return [w for w in caught if issubclass(w.category, ResourceWarning)]


class Conventions(ScratchTest):
    def setUp(self):
        super().setUp()
        self.pcx, self.dcx = self.path("one.pcx"), self.path("pages.dcx")
        pcxfilter.save(self.pcx, PAGES[0], dpi=(204, 196))
        pcxfilter.save(self.dcx, PAGES)
        with open(self.dcx, "rb") as f:
            self.first = {"PCX": 0, "DCX": struct.unpack("<I", f.read(8)[4:])[0]}
        # A decode is a load straight into Pillow's image, or one into a bitmap (a page loaded as far as it goes).
        self.decoded = mock.Mock()
        for name in ("load_into", "load"):
            patch = mock.patch.object(_pcxfilter, name, new=self.counted(getattr(_pcxfilter, name)))
            patch.start()
            self.addCleanup(patch.stop)

    def counted(self, call):
        def counting(*args, **kwargs):
            self.decoded()
            return call(*args, **kwargs)
        return counting

    def each_source(self):
        for kind in KINDS:
            for path, name in ((self.pcx, "PCX"), (self.dcx, "DCX")):
                with self.subTest(source=kind, format=name):
                    self.decoded.reset_mock()
                    yield Source(kind, self).open(path), name

    def test_open_reads_the_header_and_load_decodes_the_page_once(self):
        for source, name in self.each_source():
            with Image.open(source) as image:
                self.assertEqual((image.format, image.size, image.mode), (name, (20, 10), "P"))
                self.assertEqual(image.get_format_mimetype(), "image/x-" + name.lower())
                self.assertEqual(image.n_frames, 1 if name == "PCX" else 4)
                self.assertEqual(image.info["dpi"], (204, 196) if name == "PCX" else (100, 100))
                # As Pillow's reader has it: the rows, after the page's header.
                self.assertEqual(image.tile[0][:3], (pcxfilter.pillow.DECODER, (0, 0, 20, 10), self.first[name] + 128))
                self.assertEqual(self.decoded.call_count, 0, "nothing is decoded before load()")
                # The colours are there from open, as Pillow's reader has them.
                opened = image.palette.palette
                self.assertEqual(opened[:600], bytes(PAGES[0].getpalette()[:600]))
                image.load()
                self.assertEqual(self.decoded.call_count, 1)
                self.assertEqual(image.tile, [])
                same_pixels(self, image, PAGES[0])
                image.load()
                self.assertEqual(self.decoded.call_count, 1, "a loaded page is not decoded again")

    def test_frames_come_through_seek_each_decoded_when_loaded(self):
        for source, name in self.each_source():
            if name == "PCX":
                continue
            with Image.open(source) as image:
                self.assertIsInstance(image, DcxImagePlugin.DcxImageFile)
                self.assertTrue(image.is_animated)
                for frame, expected in enumerate(PAGES):
                    image.seek(frame)
                    self.assertEqual((image.tell(), image.frame, image.size, image.mode),
                                     (frame, frame, expected.size, expected.mode))
                    same_pixels(self, image, expected)
                self.assertEqual(self.decoded.call_count, len(PAGES))
                with self.assertRaises(EOFError):
                    image.seek(len(PAGES))
                self.assertLess(image.tell(), len(PAGES))

    def test_copies_keep_the_frames_tell_and_seek(self):
        copies = {"copy": copy.copy, "deepcopy": copy.deepcopy, "pickle": lambda image: pickle.loads(pickle.dumps(image))}
        for (what, make), (path, frame) in itertools.product(copies.items(), ((self.pcx, 0), (self.dcx, 2))):
            with self.subTest(what, file=os.path.basename(path)), Image.open(path) as image:
                image.seek(frame)
                made = make(image)
                same_pixels(self, made, PAGES[frame])
                if what == "copy":
                    # Pillow's copy is an image of the frame alone, whatever the reader.
                    self.assertEqual((type(made), made.tell()), (Image.Image, 0))
                    continue
                self.assertIs(type(made), type(image))
                self.assertEqual(made.tell(), frame)
                frames = [f.copy() for f in ImageSequence.Iterator(made)]
                self.assertEqual(len(frames), image.n_frames)
                for got, expected in zip(frames, PAGES):
                    same_pixels(self, got, expected)
                made.close()

    def test_a_palette_of_16_colours_is_there_from_open(self):
        path = self.path("sixteen.pcx")
        pcxfilter.save(path, pattern("P", (9, 4), 16), bpp=4)
        with Image.open(path) as image:
            opened = image.palette.palette
            self.assertEqual(len(opened), 48)
            image.load()
            self.assertEqual(bytes(image.getpalette()[:48]), opened)

    def test_files_close_as_pillows_own_readers_close_them(self):
        for kind in KINDS:
            for path, name in ((self.pcx, "PCX"), (self.dcx, "DCX")):
                with self.subTest(source=kind, format=name):
                    source = Source(kind, self)

                    def loaded_and_closed():
                        image = Image.open(source.open(path))
                        image.load()
                        image.close()

                    def with_block():
                        with Image.open(source.open(path)) as image:
                            image.load()

                    self.assertEqual(resource_warnings(loaded_and_closed), [])
                    self.assertEqual(resource_warnings(with_block), [])
                    if kind == "path":
                        image = Image.open(path)
                        image.load()
                        # A PCX file Pillow opened is closed by the load; a DCX file stays open for seek.
                        self.assertEqual(image.fp is None and image._fp.closed, name == "PCX")
                        image.close()

    def test_a_name_that_is_no_utf_8_opens_and_saves(self):
        # A Latin-1 name as os.listdir gives it (its byte 0xE9 escaped), and as its bytes.
        name = self.path("r\udce9sum\udce9.dcx")
        with Image.open(self.dcx) as image:
            image.save(name, save_all=True)
        for form in (name, os.fsencode(name)):
            with self.subTest(form=type(form).__name__):
                with Image.open(form) as image:
                    self.assertEqual((image.format, image.n_frames), ("DCX", len(PAGES)))
                    image.seek(2)
                    same_pixels(self, image, PAGES[2])
        self.assertEqual(read_bytes(name), read_bytes(self.dcx))

    def test_a_file_object_whose_descriptor_is_another_files_is_read_as_its_bytes(self):
        # A GzipFile's fileno() is the compressed file's: the page is what the object reads, not what its descriptor holds.
        packed = self.path("one.pcx.gz")
        with gzip.open(packed, "wb") as f:
            f.write(read_bytes(self.pcx))
        with gzip.open(packed, "rb") as f, Image.open(f) as image:
            same_pixels(self, image, PAGES[0])

    def test_a_dcx_file_left_open_warns_as_pillows_does(self):
        def unclosed():
            image = Image.open(self.dcx)
            image.load()

        self.assertEqual(len(resource_warnings(unclosed)), 1)

    def test_a_closed_image_is_an_error_to_use(self):
        for source, name in self.each_source():
            image = Image.open(source)
            image.close()
            uses = [image.load, lambda: image.getpixel((0, 0))]
            if name == "DCX":
                uses.append(lambda: image.seek(1))  # a PCX file has no frame 1: EOFError, as in Pillow
            for use in uses:
                with self.assertRaisesRegex(ValueError, "closed"):
                    use()

    def test_a_file_that_is_not_pcx_is_not_identified(self):
        jpeg = io.BytesIO()
        pattern("RGB", (4, 4)).save(jpeg, "JPEG")
        foreign = {
            "text starting with a line feed": b"\nplain text, not a picture\n" * 10,
            "version 1": b"\x0a\x01\x01\x08" + bytes(200),
            "header cut short": b"\x0a\x05\x01\x08" + bytes(60),
            "DCX magic only": b"\xb1\x68\xde\x3a",
            "empty": b"",
        }
        for what, data in foreign.items():
            with self.subTest(what), self.assertRaises(UnidentifiedImageError):
                Image.open(io.BytesIO(data))
        with self.assertRaises(UnidentifiedImageError):
            Image.open(io.BytesIO(jpeg.getvalue()), formats=["PCX", "DCX"])

    def test_the_mode_comes_from_the_palette_block_wherever_it_lies(self):
        grey = pattern("L", (30, 20))
        for image in (PAGES[0], grey):
            saved = io.BytesIO()
            image.save(saved, "PCX")
            # Padding after the block hides it from the filter; the page is still the image's.
            for padding in (0, 300):
                with self.subTest(mode=image.mode, padding=padding):
                    with Image.open(io.BytesIO(saved.getvalue() + bytes(padding))) as read:
                        self.assertEqual(read.mode, image.mode)
                        same_pixels(self, read, image)

    def test_a_parser_fed_in_pieces_gives_the_page_once_it_has_all(self):
        # The 8-bit page's palette is its last 769 bytes: its mode is known only at the end.
        for path, name in ((self.pcx, "PCX"), (self.dcx, "DCX")):
            data = read_bytes(path)
            for piece in (len(data), 200, 7):
                with self.subTest(format=name, piece=piece):
                    parser = ImageFile.Parser()
                    for at in range(0, len(data), piece):
                        parser.feed(data[at:at + piece])
                    image = parser.close()
                    self.assertEqual((image.format, image.mode), (name, "P"))
                    same_pixels(self, image, PAGES[0])

    def test_saves_go_to_the_file_object_pillow_is_given(self):
        for name, extension in (("PCX", ".pcx"), ("DCX", ".dcx")):
            for target in ("BytesIO", "file object", "path", "pipe"):
                with self.subTest(format=name, target=target):
                    path = self.path("saved" + extension)
                    if target == "BytesIO":
                        out = io.BytesIO()
                        PAGES[2].save(out, name)
                        data = out.getvalue()
                    elif target == "file object":
                        with open(path, "wb") as out:
                            PAGES[2].save(out, name)
                        data = read_bytes(path)
                    elif target == "path":
                        PAGES[2].save(path)
                        data = read_bytes(path)
                    else:
                        read, write = os.pipe()
                        chunks = []
                        reader = threading.Thread(target=lambda: chunks.append(read_bytes(read)))
                        reader.start()
                        with os.fdopen(write, "wb") as out:
                            PAGES[2].save(out, name)
                        reader.join()
                        data = chunks[0]
                    self.assertEqual(data[:4] == b"\xb1\x68\xde\x3a", name == "DCX")
                    with Image.open(io.BytesIO(data)) as image:
                        self.assertEqual(image.format, name)
                        same_pixels(self, image, PAGES[2])

    def test_the_extension_picks_the_container_and_a_pcx_file_holds_one_frame(self):
        dcx, pcx = self.path("all.dcx"), self.path("all.pcx")
        PAGES[0].save(dcx, save_all=True, append_images=PAGES[1:])
        with Image.open(dcx) as image:
            self.assertEqual((image.format, image.n_frames), ("DCX", len(PAGES)))
        with self.assertRaises(ValueError):
            PAGES[0].save(pcx, save_all=True, append_images=PAGES[1:])
        PAGES[0].save(pcx, save_all=True)
        with Image.open(pcx) as image:
            self.assertEqual((image.format, image.n_frames), ("PCX", 1))
        out = io.BytesIO()
        PAGES[0].save(out, "DCX", save_all=True, append_images=PAGES[1:2])
        self.assertEqual(len(pcxfilter.frombytes(out.getvalue())), 2)


class Resolution(ScratchTest):
    def read_dpi(self, data):
        with Image.open(io.BytesIO(data)) as image:
            return image.info["dpi"]

    def saved(self, image, **options):
        out = io.BytesIO()
        image.save(out, "PCX", **options)
        return out.getvalue()

    def test_dpi_goes_both_ways(self):
        image = pattern("L", (6, 4))
        self.assertEqual(self.read_dpi(self.saved(image)), (100, 100), "Pillow's own default")
        self.assertEqual(self.read_dpi(self.saved(image, dpi=(204, 98))), (204, 98))
        image.info["dpi"] = (300.4, 299.6)
        self.assertEqual(self.read_dpi(self.saved(image)), (300, 300))
        self.assertEqual(self.read_dpi(self.saved(image, dpi=(72, 72))), (72, 72), "dpi= before info")
        # What is read is written again.
        with Image.open(io.BytesIO(self.saved(image, dpi=(204, 196)))) as read:
            self.assertEqual(self.read_dpi(self.saved(read)), (204, 196))
        for wrong in ((32768, 1), (1, -1), (72,), "72 dpi"):
            with self.subTest(dpi=wrong), self.assertRaises(ValueError):
                self.saved(image, dpi=wrong)
        self.assertEqual(self.read_dpi(self.saved(image, dpi=(32767, 0))), (32767, 0), "the header's limits")

    def test_the_modules_pages_carry_it(self):
        path = self.path("fax.dcx")
        pcxfilter.save(path, [pattern("1", (8, 8)), pattern("1", (8, 8))], dpi=(204, 98))
        for page in pcxfilter.open(path):
            self.assertEqual(page.to_pil().info["dpi"], (204, 98))
            self.assertEqual((page.info["x_resolution"], page.info["y_resolution"]), (204, 98))
        pcxfilter.save(path, pattern("RGB", (3, 3)))
        self.assertEqual(pcxfilter.open(path).pages[0].to_pil().info["dpi"], (100, 100))

    def test_batch_documents_take_each_pages_resolution(self):
        source = self.path("fax.dcx")
        pcxfilter.save(source, [pattern("1", (16, 8)), pattern("P", (16, 8))], dpi=(204, 98))
        tiff = self.path("fax.tif")
        self.assertEqual(_pcxfilter.convert_file(source, [tiff], "tiff", 75, 0), 2)
        with Image.open(tiff) as document:
            for frame in range(2):
                document.seek(frame)
                self.assertEqual(tuple(round(v) for v in document.info["dpi"]), (204, 98))


class TheModuleInMemory(ScratchTest):
    def test_open_takes_bytes_buffers_and_file_objects(self):
        path = self.path("pages.dcx")
        pcxfilter.save(path, PAGES)
        with open(path, "rb") as f:
            data = f.read()
        for what, given, opener in (("bytes", data, pcxfilter.frombytes),
                                    ("bytearray", bytearray(data), pcxfilter.open),
                                    ("memoryview", memoryview(data), pcxfilter.open),
                                    ("file object", io.BytesIO(data), pcxfilter.open)):
            with self.subTest(what):
                opened = opener(given)
                self.assertEqual(len(opened), len(PAGES))
                pages = list(opened)
                del opened  # the pages keep the bytes they read
                gc.collect()
                for page, expected in zip(pages, PAGES):
                    same_pixels(self, page.to_pil(), expected)
                with self.assertRaises(ValueError):
                    pcxfilter.frombytes(given if what != "file object" else data).delete(0)
        with self.assertRaises(pcxfilter.FormatError):
            pcxfilter.open(bytearray(b"\nnot a picture at all\n" * 20)).pages[0].to_pil()

    def test_bytes_given_to_open_are_a_name_never_contents(self):
        path = self.path("pages.dcx")
        pcxfilter.save(path, PAGES)
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(len(pcxfilter.open(os.fsencode(path))), len(PAGES))
        # A file's contents hold a NUL byte, which no name does: refused as open() refuses it, naming the way.
        with self.assertRaisesRegex(ValueError, "frombytes"):
            pcxfilter.open(data)
        # Bytes that start as a PCX header does are a name all the same: the file of that name is read.
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(self.folder)
        named = b"\x0a\x05\x01\x08.pcx"
        with self.assertRaises(FileNotFoundError):
            pcxfilter.open(named)
        pcxfilter.save(named, PAGES[1])
        self.assertEqual(pcxfilter.open(named).pages[0].info["width"], PAGES[1].size[0])
        with self.assertRaises(TypeError):
            pcxfilter.frombytes("pages.dcx")

    def test_save_writes_to_a_file_object(self):
        for dcx, count in ((False, 1), (True, 1), (None, 2)):
            with self.subTest(dcx=dcx, images=count):
                out = io.BytesIO()
                self.assertEqual(pcxfilter.save(out, PAGES[:count], dcx=dcx), count)
                self.assertEqual(out.getvalue()[:4] == b"\xb1\x68\xde\x3a", dcx is not False)
                pages = pcxfilter.frombytes(out.getvalue())
                for page, expected in zip(pages, PAGES[:count]):
                    same_pixels(self, page.to_pil(), expected)
        # A named file object's extension picks the container, as a path's does.
        with open(self.path("named.dcx"), "wb") as f:
            pcxfilter.save(f, PAGES[0])
        with open(self.path("named.dcx"), "rb") as f:
            self.assertEqual(f.read(4), b"\xb1\x68\xde\x3a")


class PillowsOwnTestsOnThePlugin(ScratchTest):
    """What Pillow 9.4's own PCX and DCX tests check, on the plugin: the
    readers are Pillow's classes, the tile is Pillow's reader's, the
    mistakes are Pillow's errors."""

    def test_the_readers_are_pillows_classes(self):
        self.assertTrue(issubclass(pcxfilter.pillow.PcxImageFile, PcxImagePlugin.PcxImageFile))
        self.assertTrue(issubclass(pcxfilter.pillow.DcxImageFile, DcxImagePlugin.DcxImageFile))
        self.assertIs(Image.OPEN["PCX"][0], pcxfilter.pillow.PcxImageFile)
        self.assertIs(Image.OPEN["DCX"][0], pcxfilter.pillow.DcxImageFile)

    def test_the_imagemagick_dcx_file_is_one_frame_of_128_square(self):
        with Image.open(corpus("pillow/hopper.dcx")) as image:
            self.assertIsInstance(image, DcxImagePlugin.DcxImageFile)
            self.assertEqual((image.size, image.n_frames, image.is_animated, image.tell()), ((128, 128), 1, False, 0))
            image.seek(0)
            with self.assertRaises(EOFError):
                image.seek(1)
        with self.assertRaises(EOFError):
            image.seek(999)

    def test_pil184s_tile_covers_its_window_from_the_origin(self):
        with Image.open(corpus("pillow/pil184.pcx")) as image:
            self.assertEqual(image.tile[0][1], (0, 0, 447, 144))

    def test_a_depth_the_filter_does_not_read_is_an_unknown_mode(self):
        with open(corpus("pillow/pil184.pcx"), "rb") as f:
            data = bytearray(f.read())
        data[3] = 0xFF
        with self.assertRaisesRegex(OSError, "unknown PCX mode"):
            Image.open(io.BytesIO(bytes(data)))

    def test_an_empty_image_is_refused_when_saved_to_a_buffer(self):
        for size in ((0, 1), (1, 0), (0, 0)):
            with self.subTest(size=size), self.assertRaises(ValueError):
                Image.new("1", size).save(io.BytesIO(), "PCX")


if __name__ == "__main__":
    unittest.main()
