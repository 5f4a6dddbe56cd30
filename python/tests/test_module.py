"""The pcxfilter module: reading, saving at every depth, edits and their
safety, errors, threads."""

import collections.abc
import concurrent.futures
import errno
import glob
import io
import json
import os
import pickle
import re
import shutil
import struct
import subprocess
import sys
import textwrap
import threading
import unittest

import numpy
from PIL import Image
import pcxfilter
from support import (CORPUS, HERE, ScratchTest, corpus, pattern, pcxtool, run_as_user, same_bytes, same_pixels,
                     tool_pages)


class RoundTrip(ScratchTest):
    def test_every_depth_keeps_the_pixels(self):
        cases = [  # image, bpp, the depth read back
            (pattern("1", (37, 11)), None, 1),
            (pattern("1", (16, 3)), None, 1),
            (pattern("1", (5, 2)), None, 1),
            (pattern("P", (27, 3), 2), 1, 1),
            (pattern("P", (37, 11), 16), 4, 4),
            (pattern("P", (1, 5), 16), 4, 4),
            (pattern("P", (37, 11), 256), None, 8),
            (pattern("L", (16, 9), 256), None, 8),
            (pattern("RGB", (37, 11)), None, 24),
            (pattern("RGB", (1, 3)), None, 24),
        ]
        for image, bpp, depth in cases:
            with self.subTest(mode=image.mode, size=image.size, bpp=bpp):
                path = self.path("page.pcx")
                self.assertEqual(pcxfilter.save(path, image, bpp=bpp), 1)
                page = pcxfilter.open(path).pages[0]
                self.assertEqual(page.info["bits_per_pixel"], depth)
                loaded = page.to_pil()
                self.assertEqual(loaded.mode, image.mode if image.mode != "P" else "P")
                same_pixels(self, loaded, image)
                pixels, palette = page.to_numpy()
                if depth == 24:
                    self.assertIsNone(palette)
                    numpy.testing.assert_array_equal(pixels, numpy.asarray(image))
                else:
                    # Indexes through the palette give the image's colours.
                    numpy.testing.assert_array_equal(palette[pixels], numpy.asarray(image.convert("RGB")))

    def test_numpy_arrays_save_as_grey_and_rgb(self):
        grey = numpy.arange(60, dtype=numpy.uint8).reshape(6, 10) * 4
        rgb = numpy.dstack([grey, 255 - grey, grey // 2])
        path = self.path("arrays.dcx")
        self.assertEqual(pcxfilter.save(path, [grey, rgb]), 2)
        f = pcxfilter.open(path)
        same_bytes(self, f.pages[0].to_pil(), Image.fromarray(grey))
        numpy.testing.assert_array_equal(f.pages[1].to_numpy()[0], rgb)

    def test_a_depth_below_the_colours_reduces_them(self):
        path = self.path("reduced.pcx")
        pcxfilter.save(path, pattern("RGB", (40, 30)), bpp=1, dither="threshold")
        image = pcxfilter.open(path).pages[0].to_pil()
        self.assertEqual(image.mode, "1")
        self.assertEqual(set(image.getdata()) <= {0, 255}, True)

    def test_a_dcx_name_makes_a_dcx_file_of_one_page(self):
        path = self.path("one.dcx")
        pcxfilter.save(path, pattern("P", (9, 4), 16))
        with open(path, "rb") as f:
            self.assertEqual(f.read(4), b"\xb1\x68\xde\x3a")
        self.assertEqual(len(pcxfilter.open(path)), 1)


class Reading(ScratchTest):
    def test_info_gives_the_tools_fields(self):
        path = self.path("info.pcx")
        pcxfilter.save(path, pattern("RGB", (30, 20)))
        info = pcxfilter.open(path).pages[0].info
        self.assertEqual((info["width"], info["height"], info["bits_per_pixel"]), (30, 20, 24))
        run = pcxtool("info", path, "--json")
        self.assertEqual(run.returncode, 0, run.stderr)
        snake = {"".join("_" + c.lower() if c.isupper() else c for c in key): value
                 for key, value in json.loads(run.stdout)["pages"][0].items()}
        self.assertEqual(snake, info)
        with self.assertWarns(DeprecationWarning):
            self.assertEqual(info["bitsPerPixel"], 24)

    def test_info_of_a_page_inside_the_directory_has_no_header_fields(self):
        # Page 1 listed at byte 8, inside the directory: the filter takes the
        # second entry and what follows for a header of 10 x 10 at 8 bits; the
        # host reads no header there, and gives no fields of one.
        data = bytearray(struct.pack("<IIII", 987654321, 8, 0x0801050A, 0)) + bytearray(200)
        struct.pack_into("<hh", data, 16, 9, 9)
        data[8 + 65] = 1
        struct.pack_into("<h", data, 8 + 66, 10)
        path = self.path("inside.dcx")
        with open(path, "wb") as f:
            f.write(data)
        info = pcxfilter.open(path).pages[0].info
        self.assertEqual((info["width"], info["bits_per_pixel"]), (10, 8))
        self.assertNotIn("version", info)
        run = pcxtool("info", path, "--json")
        self.assertEqual(len(json.loads(run.stdout)["pages"][0]), len(info), run.stdout)

    def test_corpus_pages_equal_the_tools_loads(self):
        for name in ("twelvemonkeys/input.dcx", "twelvemonkeys/CGA_RGBI.PCX", "twelvemonkeys/animals.pcx",
                     "twelvemonkeys/rose.pcx", "twelvemonkeys/DARKSTAR.PCX", "pillow/hopper.dcx",
                     "pillow/01r_00.pcx", "pillow/p_4_planes.pcx"):
            with self.subTest(name=name):
                path = corpus(name)
                f = pcxfilter.open(path)
                expected = tool_pages(path, self.folder)
                self.assertEqual(len(f), len(expected))
                for page, tool in zip(f.pages, expected):
                    # 01r_00's plane lines are narrower than its window: damage, as pcxtool has it.
                    same_pixels(self, page.to_pil(damaged=name == "pillow/01r_00.pcx"), tool, name)

    def test_an_origin_of_0xffff_reads_as_pcxtool_reads_it(self):
        # A window from x -1 to 31, 9 rows, as the signed fields give it.
        path = self.path("origin.pcx")
        pcxfilter.save(path, pattern("1", (33, 9)))
        with open(path, "r+b") as f:
            f.write(b"\x0a\x05\x01\x01" + struct.pack("<HHHH", 0xFFFF, 0, 31, 8))
        page = pcxfilter.open(path).pages[0]
        tool = json.loads(pcxtool("info", path, "--json").stdout)["pages"][0]
        self.assertEqual((page.info["width"], page.info["height"]), (33, 9))
        # The same fields as pcxtool's, its camelCase names in snake_case.
        self.assertEqual(dict(page.info), {re.sub("[A-Z]", lambda c: "_" + c.group().lower(), k): v
                                           for k, v in tool.items()})
        same_pixels(self, page.to_pil(), tool_pages(path, self.folder)[0])
        from pcxfilter import batch

        outcome = batch.convert_one(path, self.path("origin.pdf"), "pdf")
        self.assertTrue(outcome.ok, outcome.error)

    def test_a_page_cut_short_is_refused_unless_asked_for(self):
        path = self.path("cut.pcx")
        pcxfilter.save(path, pattern("RGB", (64, 64)))
        with open(path, "r+b") as f:
            f.truncate(os.path.getsize(path) // 2)
        page = pcxfilter.open(path).pages[0]
        self.assertIn("damaged", page.info)
        with self.assertRaises(pcxfilter.FormatError) as raised:
            page.to_pil()
        self.assertEqual(raised.exception.name, "FLT_ERR_FORMAT")
        self.assertEqual(page.to_pil(damaged=True).size, (64, 64))

    def test_an_8_bit_page_cut_near_its_start_is_damaged_even_when_asked_for(self):
        path = self.path("cut8.pcx")
        pcxfilter.save(path, pattern("P", (64, 64), 256))
        with open(path, "r+b") as f:
            f.truncate(129)
        page = pcxfilter.open(path).pages[0]
        for damaged in (False, True):
            with self.subTest(damaged=damaged):
                with self.assertRaises(pcxfilter.FormatError) as raised:
                    page.to_pil(damaged=damaged)
                self.assertEqual(raised.exception.name, "FLT_ERR_FORMAT")
                self.assertIn("page 1 is damaged: it ends at byte 129 of the file, too near its start",
                              str(raised.exception))

    def test_a_page_listed_many_times_is_written_once_by_delete(self):
        # 1023 entries that all list one page: the delete's file keeps the
        # one copy and lists it 1022 times.
        image = pattern("P", (40, 30), 256)
        one, path = self.path("one.dcx"), self.path("often.dcx")
        pcxfilter.save(one, [image])
        with open(one, "rb") as f:
            data = bytearray(f.read())
        first = struct.unpack_from("<I", data, 4)[0]
        for i in range(1023):
            struct.pack_into("<I", data, 4 + 4 * i, first)
        with open(path, "wb") as f:
            f.write(data)
        f = pcxfilter.open(path)
        f.delete(0)
        self.assertEqual(len(f), 1022)
        self.assertLessEqual(os.path.getsize(path), len(data))
        for index in (0, 1021):
            same_pixels(self, f.pages[index].to_pil(), image)

    def test_delete_of_a_cut_file_is_refused_and_leaves_it(self):
        path = self.path("cut.dcx")
        pcxfilter.save(path, [pattern("L", (16, 16))] * 3)
        with open(path, "rb") as f:
            data = f.read()
        second = struct.unpack_from("<I", data, 8)[0]
        with open(path, "wb") as f:
            f.write(data[:second + 40])
        for edit in (lambda f: f.delete(0), lambda f: f.compact()):
            with self.assertRaises(pcxfilter.FormatError) as raised:
                edit(pcxfilter.open(path))
            self.assertIn("page 3 starts beyond the end of the file: the file is cut", str(raised.exception))
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data[:second + 40])

    def test_a_palette_behind_the_rows_gives_the_colours_imagemagick_reads(self):
        # 15 bytes of 0x1A after an 8-bit page's palette, as XMODEM leaves a file.
        image = pattern("P", (37, 11), 256)
        path, seen = self.path("padded.pcx"), self.path("imagemagick.png")
        pcxfilter.save(path, image)
        with open(path, "ab") as f:
            f.write(b"\x1a" * 15)
        subprocess.run(["convert", path, seen], check=True)
        page = pcxfilter.open(path).pages[0]
        self.assertEqual(page.info["palette_source"], "after rows")
        loaded = page.to_pil()
        same_pixels(self, loaded, image)
        with Image.open(seen) as oracle:
            same_pixels(self, loaded, oracle)
        pixels, palette = page.to_numpy()
        numpy.testing.assert_array_equal(palette[pixels], numpy.asarray(image.convert("RGB")))

    def test_a_page_before_bytes_no_page_uses_keeps_its_own_colours(self):
        # Page 2 of three taken out of the directory alone: its bytes, ending in its palette, follow page 1.
        images = [pattern("P", (37, 11), 256), pattern("L", (37, 11)), pattern("P", (37, 11), 256)]
        path, own = self.path("gapped.dcx"), self.path("own.pcx")
        pcxfilter.save(path, images)
        with open(path, "r+b") as f:
            directory = f.read(16)
            first, second, third = struct.unpack("<3I", directory[4:16])
            f.seek(4)
            f.write(struct.pack("<3I", first, third, 0))
            f.seek(first)
            page_bytes = f.read(second - first)
        with open(own, "wb") as f:
            f.write(page_bytes)
        page = pcxfilter.open(path).pages[0]
        self.assertEqual(page.info["palette_source"], "after rows")
        loaded = page.to_pil()
        same_pixels(self, loaded, images[0])
        # Pillow, given the page's own bytes alone, reads the same colours.
        with Image.open(own) as oracle:
            same_pixels(self, loaded, oracle)

    def test_a_cut_pages_missing_rows_are_white(self):
        path = self.path("cut.pcx")
        pcxfilter.save(path, pattern("L", (40, 40)))
        with open(path, "r+b") as f:
            f.truncate(os.path.getsize(path) // 3)
        loaded = pcxfilter.open(path).pages[0].to_pil(damaged=True).convert("L")
        self.assertEqual(loaded.getpixel((0, 39)), 255)
        self.assertEqual(loaded.crop((0, 30, 40, 40)).getextrema(), (255, 255))

    def test_a_page_over_the_pixel_limit_is_refused_before_it_is_decoded(self):
        path = self.path("big.pcx")
        pcxfilter.save(path, pattern("L", (100, 100)))
        # A refusal of the caller's limit, not a lack of memory.
        with self.assertRaises(pcxfilter.LimitError) as raised:
            pcxfilter.open(path).pages[0].to_pil(max_pixels=9999)
        self.assertIsInstance(raised.exception, ValueError)
        self.assertNotIsInstance(raised.exception, MemoryError)
        self.assertEqual(pcxfilter.open(path).pages[0].to_pil(max_pixels=10000).size, (100, 100))

    def test_errors_are_os_errors_that_name_the_file_and_pickle(self):
        foreign = self.path("foreign.pcx")
        with open(foreign, "wb") as f:
            f.write(b"\xff\xd8\xff\xe0 not a pcx file at all" * 10)
        near = short_8_bit_page(self.path("near.pcx"))
        two = self.path("two.dcx")
        pcxfilter.save(two, [pattern("L", (4, 4))] * 2)
        missing = self.path("missing.pcx")
        cases = [  # call, the file it names, kinds, result name, errno, words of the reason
            (lambda: pcxfilter.open(foreign), foreign, (pcxfilter.FormatError,), "FLT_ERR_FORMAT", None, "FLT_ERR"),
            (lambda: pcxfilter.open(missing), missing, (pcxfilter.FileError, FileNotFoundError), "FLT_ERR_OPEN",
             errno.ENOENT, "No such file or directory"),
            (lambda: pcxfilter.open(self.folder), self.folder, (pcxfilter.FileError, IsADirectoryError),
             "FLT_ERR_FORMAT", errno.EISDIR, "the file could not be read: Is a directory"),
            (lambda: pcxfilter.open(near).pages[0].to_pil(), near, (pcxfilter.FormatError,), "FLT_ERR_FORMAT", None,
             "page 1 is damaged: it ends at byte 130 of the file, too near its start for the 769-byte palette"),
            (lambda: pcxfilter.open(two).delete(2), two, (pcxfilter.PageError, IndexError), "FLT_ERR_PAGE_RANGE",
             None, "page index 2 of a file of 2 pages"),
            (lambda: pcxfilter.open(two).pages[0].to_pil(max_pixels=15), two, (pcxfilter.LimitError, ValueError),
             None, None, "16 pixels, more than the limit of 15"),
        ]
        for call, path, kinds, name, number, words in cases:
            with self.subTest(name=name, words=words):
                with self.assertRaises(pcxfilter.Error) as raised:
                    call()
                error = raised.exception
                for kind in kinds + (OSError,):
                    self.assertIsInstance(error, kind)
                self.assertEqual((error.name, error.errno, error.filename), (name, number, path))
                self.assertEqual(error.strerror, os.strerror(number) if number else None)
                # The filter's result code where the filter's is the failure; none for the limit's refusal.
                if name:
                    self.assertLess(error.code, 0)
                else:
                    self.assertIsNone(error.code)
                self.assertIn(words, str(error))
                self.assertTrue(str(error).startswith(path + ": "), str(error))
                copy = pickle.loads(pickle.dumps(error))
                self.assertIs(type(copy), type(error))
                for attribute in ("code", "name", "text", "errno", "strerror", "filename", "args"):
                    self.assertEqual(getattr(copy, attribute), getattr(error, attribute), attribute)
                self.assertEqual(str(copy), str(error))

    def test_every_kind_of_the_host_librarys_failures_has_its_class(self):
        from pcxfilter import _pcxfilter, errors

        # Filter's class is its result code's (none here: FileError); System's its errno's (none here).
        classes = {"Success": pcxfilter.FileError, "Filter": pcxfilter.FileError, "System": pcxfilter.FileError,
                   "File": pcxfilter.FileError, "Format": pcxfilter.FormatError, "Damaged": pcxfilter.DamagedError,
                   "OverLimit": pcxfilter.LimitError, "HardLinks": pcxfilter.FileError,
                   "NotWritable": errors.AccessError, "Misnamed": pcxfilter.FileError,
                   "TooManyPages": pcxfilter.FileError, "Unfit": pcxfilter.FileError}
        kinds = _pcxfilter.host_results()
        self.assertEqual([name for name, _, _ in kinds], list(classes))
        for name, number, text in kinds:
            with self.subTest(kind=name):
                error = errors.error_for(0, text.encode(), number, name)
                self.assertIs(type(error), classes[name])
                self.assertEqual((error.errno, error.text, error.code), (number or None, text, None))
        self.assertEqual(type(errors.error_for(-1, b"", 0, "Filter")), pcxfilter.NoMemoryError)
        self.assertEqual(type(errors.error_for(0, b"", errno.ENOENT, "System")), errors.MissingFileError)

    def test_errors_cross_a_process_pool_as_themselves(self):
        damaged = self.path("cut.pcx")
        pcxfilter.save(damaged, pattern("RGB", (64, 64)))
        with open(damaged, "r+b") as f:
            f.truncate(os.path.getsize(damaged) // 2)
        with concurrent.futures.ProcessPoolExecutor(2) as pool:
            futures = [pool.submit(first_page_size, path) for path in (damaged, self.path("missing.pcx"))]
            good = self.path("good.pcx")
            pcxfilter.save(good, pattern("P", (7, 3), 16))
            self.assertEqual(pool.submit(first_page_size, good).result(), (7, 3), "the pool survives")
        cut, missing = (future.exception() for future in futures)
        self.assertIsInstance(cut, pcxfilter.FormatError)
        self.assertEqual((cut.name, cut.filename), ("FLT_ERR_FORMAT", damaged))
        self.assertIn("page 1 is damaged: its data ends in row", str(cut))
        self.assertIsInstance(missing, FileNotFoundError)
        self.assertEqual((missing.errno, missing.code), (errno.ENOENT, -10))

    def test_hostile_files_raise_and_never_crash(self):
        # A header with every field at an extreme, and runs past the end: each
        # raises or loads, in a child interpreter, so that a crash shows.
        script = textwrap.dedent("""
            import sys, pcxfilter
            for path in sys.argv[1:]:
                try:
                    f = pcxfilter.open(path)
                    for page in f.pages:
                        page.to_numpy(damaged=True)
                except pcxfilter.Error:
                    pass
            print("survived")
        """)
        paths = []
        header = bytearray(128)
        header[0:4] = bytes([10, 5, 1, 8])
        for i, (fields, tail) in enumerate([
            ({4: b"\xff\xff\xff\xff", 8: b"\xfe\xff\xfe\xff", 65: b"\x03", 66: b"\xff\x7f"}, b"\xc1\x00" * 10),
            ({8: b"\x00\x01\x00\x01", 65: b"\x01", 66: b"\x00\x00"}, b"\xff" * 300),
            ({3: b"\x01", 8: b"\x10\x00\x01\x00", 65: b"\x04", 66: b"\x01\x00"}, b""),
        ]):
            data = bytearray(header)
            for at, value in fields.items():
                data[at:at + len(value)] = value
            paths.append(self.path("hostile-%d.pcx" % i))
            with open(paths[-1], "wb") as f:
                f.write(bytes(data) + tail)
        # And the inputs the fuzz targets once found faults with, and those that overran another reader.
        paths += glob.glob(os.path.join(HERE, "..", "..", "fuzz", "regressions", "*", "*"))
        if CORPUS:
            paths += glob.glob(os.path.join(CORPUS, "pillow", "*.bin"))
        run = subprocess.run([sys.executable, "-c", script, *paths], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "survived\n")

    def test_threads_decode_in_parallel_with_the_same_result(self):
        path = self.path("threads.pcx")
        pcxfilter.save(path, pattern("RGB", (300, 200)))
        expected = pcxfilter.open(path).pages[0].to_numpy()[0]
        results = []
        threads = [threading.Thread(target=lambda: results.append(pcxfilter.open(path).pages[0].to_numpy()[0]))
                   for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(len(results), 8)
        for result in results:
            numpy.testing.assert_array_equal(result, expected)


class Names(ScratchTest):
    def test_every_form_of_a_path_reaches_the_same_file(self):
        # A Latin-1 name as os.listdir gives it: its byte 0xE9 escaped, not decoded.
        name = "r\udce9sum\udce9.dcx"
        for form in (str, os.fsencode, FolderPath):
            with self.subTest(form=form.__name__):
                path = form(self.path(name))
                self.assertEqual(pcxfilter.save(path, [pattern("L", (5, 4)), pattern("1", (9, 2))]), 2)
                self.assertIn(os.fsencode(name), os.listdir(os.fsencode(self.folder)), "the bytes as they were")
                f = pcxfilter.open(path)
                f.append(pattern("RGB", (3, 3)))
                f.insert(0, pattern("P", (4, 1), 16))
                f.replace(-1, pattern("L", (2, 2)))
                f.delete(1)
                f.compact()
                self.assertEqual([p.info["width"] for p in f.pages], [4, 9, 2])
                same_pixels(self, f.pages[-1].to_pil(), pattern("L", (2, 2)))
                self.assertEqual(f.pages[0].to_numpy()[0].shape, (1, 4))
                os.remove(path)
        with self.assertRaises(FileNotFoundError) as raised:
            pcxfilter.open(self.path(name))
        self.assertEqual(raised.exception.filename, self.path(name))
        self.assertIn(self.path(name), str(raised.exception))
        with self.assertRaises(TypeError):
            pcxfilter.open(3)


class Named(io.BytesIO):
    """A file object with a name, as an open file has."""

    def __init__(self, name):
        super().__init__()
        self.name = name


class FolderPath:
    """An os.PathLike that is no str."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


class Arguments(ScratchTest):
    def setUp(self):
        super().setUp()
        self.file = self.path("three.dcx")
        pcxfilter.save(self.file, [pattern("L", (3 + n, 2)) for n in range(3)])

    def test_pages_are_a_sequence(self):
        f = pcxfilter.open(self.file)
        pages = f.pages
        self.assertIsInstance(pages, collections.abc.Sequence)
        self.assertEqual([p.number for p in pages[1:]], [2, 3])
        self.assertEqual([p.number for p in pages[::-2]], [3, 1])
        self.assertEqual([p.number for p in reversed(pages)], [3, 2, 1])
        self.assertEqual((pages[-1].number, pages[numpy.int64(0)].number, pages[5:]), (3, 1, []))
        self.assertEqual((pages.index(pages[-1]), pages[1] in pages), (2, True))
        self.assertEqual(repr(pages[-1]), "<pcxfilter.Page 3 of %r>" % self.file)
        self.assertEqual(repr(f), "<pcxfilter.PcxFile %r>" % self.file)
        for index, kind in ((1.0, TypeError), ("1", TypeError), (3, IndexError), (-4, IndexError)):
            with self.subTest(index=index):
                with self.assertRaises(kind):
                    pages[index]

    def test_a_name_of_another_format_is_written_with_force(self):
        out = self.path("out.png")
        self.assertEqual(pcxfilter.save(out, pattern("L", (3, 2)), force=True), 1)
        self.assertEqual(pcxfilter.open(out).pages[0].info["width"], 3)
        self.assertFalse(os.path.exists(self.path("x.pcx")))

    def test_wrong_arguments_are_named(self):
        f = pcxfilter.open(self.file)
        page = f.pages[0]
        grey = pattern("L", (2, 2))
        cases = [  # call, exception, words
            (lambda: page.to_pil(max_pixels=-1), ValueError, "max_pixels"),
            (lambda: page.to_pil(max_pixels="many"), TypeError, "max_pixels"),
            (lambda: page.to_numpy(damaged="yes"), TypeError, "damaged"),
            (lambda: f.delete(0.0), TypeError, "page index"),
            (lambda: f.insert(0, [[1]]), TypeError, "image is a Pillow image, a NumPy array"),
            (lambda: f.append(grey, bpp=2), ValueError, "bpp"),
            (lambda: f.append(grey, dither=None), ValueError, "dither"),
            (lambda: f.compact(force="no"), TypeError, "force"),
            (lambda: pcxfilter.save(self.path("x.pcx"), 5), TypeError, "image_or_images"),
            (lambda: pcxfilter.save(self.path("x.pcx"), []), ValueError, "image_or_images"),
            (lambda: pcxfilter.save(self.path("x.pcx"), [grey, grey], dcx=False), ValueError, "DCX"),
            # As pcxtool refuses it: a .pcx name holds one page, whatever dcx says.
            (lambda: pcxfilter.save(self.path("x.pcx"), [grey, grey]), ValueError, "a .pcx file holds one page"),
            (lambda: pcxfilter.save(self.path("x.PCX"), [grey, grey], dcx=True), ValueError,
             "a .pcx file holds one page"),
            (lambda: pcxfilter.save(Named(self.path("x.pcx")), [grey, grey]), ValueError,
             "a .pcx file holds one page"),
            (lambda: pcxfilter.save(self.path("x.pcx"), grey, dcx="yes"), TypeError, "dcx"),
            # A string is no iterable of images, nor is anything holding something else.
            (lambda: pcxfilter.save(self.path("x.pcx"), "hello"), TypeError, "not str"),
            (lambda: pcxfilter.save(self.path("x.dcx"), [grey, "hello"]), TypeError, "not str"),
            # The index as the caller gave it.
            (lambda: f.pages[-5], pcxfilter.PageError, "page index -5 of a file of 3 pages"),
            (lambda: f.delete(7), pcxfilter.PageError, "page index 7 of a file of 3 pages"),
            # As pcxtool refuses it: the name says another format than the PCX file written.
            (lambda: pcxfilter.save(self.path("out.png"), grey), ValueError,
             "the name says PNG, but the file would be PCX; name it .pcx or .dcx, or give force=True"),
            (lambda: pcxfilter.frombytes(5), TypeError, "data is bytes"),
        ]
        for shape, dtype in (((4, 4), numpy.uint16), ((4, 4), numpy.float64), ((4, 4, 4), numpy.uint8),
                             ((4, 4, 3), numpy.bool_), ((4,), numpy.uint8)):
            cases.append((lambda shape=shape, dtype=dtype: pcxfilter.save(self.path("x.pcx"),
                                                                          numpy.zeros(shape, dtype)),
                          TypeError, "uint8 of shape (h, w) or (h, w, 3), or bool of shape (h, w), not"))
        for wide in ((32769, 1), (1, 32769)):
            cases.append((lambda wide=wide: pcxfilter.save(self.path("x.pcx"), numpy.zeros(wide[::-1], numpy.uint8)),
                          ValueError, "a PCX page holds at most 32768 columns and rows"))
        # A line of 8-bit pixels holds 32766 bytes (its field is signed, its length even), at any depth asked for,
        # for a new file, a file object and an edit alike.
        line = "a PCX page of 8 bits holds at most 32766 columns"
        cases += [
            (lambda: pcxfilter.save(self.path("x.pcx"), numpy.zeros((1, 32767), numpy.uint8)), ValueError, line),
            (lambda: pcxfilter.save(self.path("x.pcx"), numpy.zeros((1, 32768), bool), bpp=8), ValueError, line),
            (lambda: pcxfilter.save(io.BytesIO(), numpy.zeros((1, 32767), numpy.uint8)), ValueError, line),
            (lambda: f.append(numpy.zeros((1, 32767), numpy.uint8)), ValueError, line),
        ]
        with open(self.file, "rb") as before:
            kept = before.read()
        for call, kind, words in cases:
            with self.subTest(words=words):
                with self.assertRaises(kind) as raised:
                    call()
                self.assertIn(words, str(raised.exception))
        with open(self.file, "rb") as after:
            self.assertEqual(after.read(), kept)
        self.assertFalse(os.path.exists(self.path("x.pcx")))

    def test_images_from_any_iterable_and_bool_arrays(self):
        path = self.path("made.dcx")
        ink = numpy.array([[True, False, True], [False, True, False]])
        self.assertEqual(pcxfilter.save(path, (pattern("L", (2, n + 1)) for n in range(2))), 2)
        pcxfilter.open(path).append(ink)
        same_bytes(self, pcxfilter.open(path).pages[-1].to_pil(), Image.fromarray(ink))
        # The largest side a page holds saves (at 1 bit: at 8 bits its line of
        # 32768 bytes would not fit the header's signed 16-bit field).
        pcxfilter.save(path, numpy.zeros((1, 32768), bool))
        self.assertEqual(pcxfilter.open(path).pages[0].info["width"], 32768)

    def test_the_version_is_the_builds(self):
        with open(os.path.join(HERE, "..", "..", "VERSION")) as f:
            self.assertEqual(pcxfilter.__version__, f.read().strip())


def first_page_size(path):
    """In a pool's process: the first page's size, or the module's error."""
    return pcxfilter.open(path).pages[0].to_pil().size


def short_8_bit_page(path):
    """An 8-bit page of 130 bytes, its rows sound: no room before its end for
    the palette block the filter looks for."""
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, 8])
    header[8:12] = (3).to_bytes(2, "little") + (1).to_bytes(2, "little")  # 4 x 2
    header[65] = 1
    header[66:68] = (4).to_bytes(2, "little")
    with open(path, "wb") as f:
        f.write(bytes(header) + bytes([0xC8, 7]))
    return path


class Editing(ScratchTest):
    def setUp(self):
        super().setUp()
        self.images = [pattern("1", (20, 10)), pattern("P", (21, 11), 200), pattern("RGB", (22, 12))]
        self.file = self.path("edit.dcx")
        pcxfilter.save(self.file, self.images)

    def pages(self):
        return [page.to_pil() for page in pcxfilter.open(self.file)]

    def check(self, images):
        pages = self.pages()
        self.assertEqual(len(pages), len(images))
        for page, image in zip(pages, images):
            same_pixels(self, page, image)

    def test_each_edit_leaves_the_pages_expected(self):
        f = pcxfilter.open(self.file)
        grey = pattern("L", (9, 9))
        f.append(grey)
        self.check(self.images + [grey])
        f.insert(0, self.images[2])
        self.check([self.images[2]] + self.images + [grey])
        f.replace(-1, self.images[0])
        self.check([self.images[2]] + self.images + [self.images[0]])
        f.delete(1)
        self.check([self.images[2]] + self.images[1:] + [self.images[0]])
        f.insert(len(f), grey)
        self.assertEqual(len(f), 5)
        before, after = f.compact()
        self.assertEqual(before, after, "the edits compact as they go")

    def test_an_edit_of_a_page_that_is_not_there_changes_nothing(self):
        with open(self.file, "rb") as f:
            before = f.read()
        f = pcxfilter.open(self.file)
        for edit in (lambda: f.delete(3), lambda: f.replace(5, self.images[0]), lambda: f.insert(4, self.images[0])):
            with self.assertRaises(pcxfilter.PageError):
                edit()
        with open(self.file, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_an_edit_the_user_may_not_write_raises_and_leaves_the_file(self):
        # Run as another user where this is root, who may write anything.
        folder = self.path("readonly")
        os.mkdir(folder)
        target = os.path.join(folder, "kept.dcx")
        shutil.copy(self.file, target)
        os.chmod(target, 0o444)
        os.chmod(folder, 0o555)
        self.addCleanup(os.chmod, folder, 0o755)
        os.chmod(self.folder, 0o755)
        with open(target, "rb") as f:
            before = f.read()
        script = textwrap.dedent("""
            import sys, pcxfilter
            f = pcxfilter.open(sys.argv[1])
            from PIL import Image
            for edit in (lambda: f.append(Image.new("L", (4, 4))), lambda: f.delete(0), lambda: f.compact(),
                         lambda: pcxfilter.save(sys.argv[1], Image.new("L", (4, 4))), lambda: f.append(f.pages[0]),
                         lambda: pcxfilter.save(sys.argv[1], f.pages[1])):
                try:
                    edit()
                    print("no failure")
                except pcxfilter.FileError as error:
                    print("FileError", error.code is None, isinstance(error, PermissionError))
        """)
        run = run_as_user(self, script, target)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "FileError True True\n" * 6)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(os.listdir(folder), ["kept.dcx"])

    def test_a_file_the_user_may_not_write_is_replaced_only_when_forced(self):
        # In a folder the user may write, so that only the file's own mode says no, as pcxtool's --force has it.
        folder = self.path("open")
        os.mkdir(folder)
        os.chmod(folder, 0o777)
        os.chmod(self.folder, 0o755)
        target = os.path.join(folder, "kept.dcx")
        shutil.copy(self.file, target)
        os.chmod(target, 0o444)
        if os.geteuid() == 0:
            os.chown(target, 1234, 1234)  # the user's own file, whose owner a forced save keeps
        with open(target, "rb") as f:
            before = f.read()
        script = textwrap.dedent("""
            import sys, pcxfilter
            from PIL import Image
            f = pcxfilter.open(sys.argv[1])
            for edit in (lambda: pcxfilter.save(sys.argv[1], Image.new("L", (4, 4))),
                         lambda: f.append(Image.new("L", (4, 4))), lambda: f.delete(0), lambda: f.compact(),
                         lambda: pcxfilter.save(sys.argv[1], f.pages[1]), lambda: f.insert(0, f.pages[2])):
                try:
                    edit()
                    print("no failure")
                except PermissionError as error:
                    print(type(error).__name__, error.errno, str(error).endswith("(force=True to do so)"))
            sys.stdout.flush()
            pcxfilter.save(sys.argv[1], Image.new("L", (4, 4)), force=True)
            print(len(pcxfilter.open(sys.argv[1])))
        """)
        run = run_as_user(self, script, target)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "AccessError %d True\n" % errno.EACCES * 6 + "1\n")
        with open(target, "rb") as f:
            self.assertNotEqual(f.read(), before, "forced, the file was replaced")
        self.assertEqual(os.listdir(folder), ["kept.dcx"])

    def test_a_full_disk_raises_and_leaves_every_file(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
            self.skipTest("no mount namespace can be made here")
        seed, disk, after = self.path("seed"), self.path("disk"), self.path("after")
        for folder in (seed, disk, after):
            os.mkdir(folder)
        # Larger than the 8 KiB left on the disk, with bytes no page uses, so
        # that compact has something to write (it leaves a compact file alone).
        noise = Image.effect_noise((60, 60), 80).convert("RGB")
        pcxfilter.save(os.path.join(seed, "kept.dcx"), self.images + [noise])
        with open(os.path.join(seed, "kept.dcx"), "ab") as f:
            f.write(bytes(64))
        pcxfilter.save(os.path.join(seed, "kept.pcx"), self.images[2])
        child = self.path("edits.py")
        with open(child, "w") as f:
            f.write(textwrap.dedent("""
                import errno, sys, os, pcxfilter
                from PIL import Image
                disk = sys.argv[1]
                big = Image.effect_noise((300, 300), 80).convert("RGB")
                f = pcxfilter.open(os.path.join(disk, "kept.dcx"))
                def convert(names, to):  # the file's pages, as the batch converts them
                    pcxfilter._call(pcxfilter._pcxfilter.convert_file, os.path.join(disk, "kept.dcx"),
                                    [os.fsencode(n) for n in names], to, 0, pcxfilter.MAX_PIXELS)
                for edit in (lambda: f.append(big), lambda: f.insert(0, big), lambda: f.replace(1, big),
                             lambda: f.delete(0), lambda: f.compact(),
                             lambda: pcxfilter.save(os.path.join(disk, "kept.pcx"), big),
                             lambda: pcxfilter.save(os.path.join(disk, "new.dcx"), [big, big]),
                             lambda: f.append(f.pages[-1]), lambda: f.replace(0, f.pages[-1]),
                             lambda: pcxfilter.save(os.path.join(disk, "new.dcx"), [f.pages[-1]] * 2),
                             lambda: convert([os.path.join(disk, "new.pdf")], "pdf"),
                             lambda: convert([os.path.join(disk, "new-%d.png" % n) for n in range(1, len(f) + 1)],
                                             "png")):
                    try:
                        edit()
                        print("no failure")
                    except pcxfilter.FileError as error:
                        print("No space left on device" in str(error), error.errno == errno.ENOSPC)
            """))
        script = textwrap.dedent("""
            mount -t tmpfs -o size=1m pcxfilter-test "{disk}" || exit 77
            cp -a "{seed}"/. "{disk}"/ || exit 1
            cat /dev/zero > "{disk}/fill" 2>/dev/null
            truncate -s -8192 "{disk}/fill" || exit 1
            "{python}" "{child}" "{disk}" > "{after}/out" 2>&1
            rm "{disk}/fill" && cp -a "{disk}"/. "{after}"/
        """).format(disk=disk, seed=seed, after=after, python=sys.executable, child=child)
        run = subprocess.run(["unshare", "-m", "sh", "-c", script], capture_output=True, text=True)
        if run.returncode == 77:
            self.skipTest("a tmpfs cannot be mounted here")
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(after, "out")) as f:
            self.assertEqual(f.read(), "True True\n" * 12)
        self.assertEqual(sorted(os.listdir(after)), ["kept.dcx", "kept.pcx", "out"])
        for name in ("kept.dcx", "kept.pcx"):
            with open(os.path.join(seed, name), "rb") as a, open(os.path.join(after, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_a_file_that_is_no_longer_pcx_or_dcx_is_refused_by_every_edit_alike(self):
        f = pcxfilter.open(self.file)
        with open(self.file, "wb") as out:
            out.write(b"x" * 200)
        for name, edit in (("compact", f.compact), ("append", lambda: f.append(Image.new("L", (4, 4)))),
                           ("insert", lambda: f.insert(0, Image.new("L", (4, 4))))):
            with self.subTest(edit=name):
                with self.assertRaises(pcxfilter.FormatError) as raised:
                    edit()
                self.assertEqual((raised.exception.code, raised.exception.name), (-9, "FLT_ERR_FORMAT"))
                self.assertEqual(str(raised.exception), self.file + ": not a PCX page this filter reads (FLT_ERR_FORMAT)")
        with open(self.file, "rb") as kept:
            self.assertEqual(kept.read(), b"x" * 200)

    def test_a_file_with_other_links_is_edited_only_when_forced(self):
        link = self.path("link.dcx")
        os.link(self.file, link)
        f = pcxfilter.open(self.file)
        with self.assertRaises(pcxfilter.FileError) as raised:
            f.delete(0)
        self.assertTrue(str(raised.exception).endswith("(force=True to do so)"), str(raised.exception))
        self.assertIsNone(raised.exception.errno, "the library's own reason, no system call's")
        self.assertEqual(len(f), 3)
        f.delete(0, force=True)
        self.assertEqual((len(f), len(pcxfilter.open(link))), (2, 3))


if __name__ == "__main__":
    unittest.main()
