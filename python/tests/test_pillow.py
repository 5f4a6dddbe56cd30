"""The Pillow plugin: registration that outlives Image.init(), reading every
layout the filter reads, writing PCX and DCX, and the behaviours Pillow's own
PCX tests check, on this plugin."""

import glob
import io
import os
import subprocess
import sys
import textwrap
import unittest

from PIL import Image, ImageFile, ImageSequence, PcxImagePlugin

import pcxfilter
import pcxfilter.pillow
from support import CORPUS, ScratchTest, corpus, pattern, same_partition, same_pixels, tool_pages


def frames(image):
    return [frame.copy() for frame in ImageSequence.Iterator(image)]


class Registration(unittest.TestCase):
    def test_the_plugin_still_reads_and_writes_after_a_fresh_init(self):
        # In a child interpreter each time, so that Pillow starts from nothing:
        # the plugin imported before Pillow ever ran init(), and after.
        script = textwrap.dedent("""
            import io, sys
            from PIL import Image
            {first}
            Image._initialized = 0
            Image.init()
            out = io.BytesIO()
            Image.new("P", (5, 3)).save(out, Image.EXTENSION[".dcx"])
            image = Image.open(out)
            print(type(image).__module__, image.format, Image.EXTENSION[".pcx"], Image.EXTENSION[".dcx"])
        """)
        for first in ("import pcxfilter.pillow", "Image.init(); import PIL.PcxImagePlugin; import pcxfilter.pillow"):
            with self.subTest(first=first):
                run = subprocess.run([sys.executable, "-c", script.format(first=first)], capture_output=True,
                                     text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout, "pcxfilter.pillow DCX PCX DCX\n")


class Reading(ScratchTest):
    def test_every_corpus_page_equals_the_filters_own_load(self):
        files = sorted(glob.glob(os.path.join(CORPUS, "*", "*.[pPdD][cC][xX]"))) if CORPUS else []
        if not files:
            corpus("")  # skips
        for path in files:
            with self.subTest(path=os.path.basename(path)):
                expected = tool_pages(path, self.folder)
                if not expected:
                    with self.assertRaises((pcxfilter.Error, OSError)), Image.open(path) as image:
                        image.load()
                    continue
                damaged = any("damaged" in page.info for page in pcxfilter.open(path))
                with Image.open(path) as image:
                    self.assertEqual(image.n_frames, len(expected))
                    if damaged:
                        # A page cut short loads as Pillow's own truncated files do: only when allowed.
                        with self.assertRaises(OSError):
                            image.load()
                        ImageFile.LOAD_TRUNCATED_IMAGES = True
                        self.addCleanup(setattr, ImageFile, "LOAD_TRUNCATED_IMAGES", False)
                    for page, tool in zip(frames(image), expected):
                        same_pixels(self, page, tool, path)
                    ImageFile.LOAD_TRUNCATED_IMAGES = False

    def test_peer_written_pages_equal_the_filters_own_load(self):
        source = self.path("source.png")
        pattern("RGB", (37, 11)).save(source)
        peers = [
            ["convert", source, "-type", "Palette", self.path("im-palette.pcx")],
            ["convert", source, "-colors", "12", self.path("im-16.pcx")],
            ["convert", source, "-type", "Grayscale", self.path("im-grey.pcx")],
            ["convert", source, "-type", "Bilevel", self.path("im-bilevel.pcx")],
            ["convert", source, "-type", "TrueColor", self.path("im-rgb.pcx")],
            ["convert", source, "-type", "Bilevel", source, "-type", "Palette", self.path("im-pages.dcx")],
        ]
        ppm = self.path("source.ppm")
        pattern("P", (37, 11), 16).convert("RGB").save(ppm)
        for option in ([], ["-packed"], ["-8bit"], ["-24bit"]):
            peers.append(["sh", "-c", 'ppmtopcx %s "$0" > "$1"' % " ".join(option), ppm,
                          self.path("pbm%s.pcx" % "".join(option))])
        for command in peers:
            out = command[-1]
            with self.subTest(peer=os.path.basename(out)):
                run = subprocess.run(command, capture_output=True)
                if run.returncode != 0:
                    self.skipTest("%s could not write %s" % (command[0], out))
                expected = tool_pages(out, self.folder)
                with Image.open(out) as image:
                    self.assertEqual(image.n_frames, len(expected))
                    for page, tool in zip(frames(image), expected):
                        same_pixels(self, page, tool, out)

    def test_dcx_pages_come_through_seek_with_their_own_palettes(self):
        pages = [pattern("P", (20, 10), 200), pattern("P", (7, 5), 16), pattern("1", (9, 9)), pattern("L", (8, 3))]
        path = self.path("pages.dcx")
        pcxfilter.save(path, pages)
        with Image.open(path) as image:
            self.assertEqual((image.format, image.n_frames, image.is_animated), ("DCX", 4, True))
            for index, expected in enumerate(pages):
                image.seek(index)
                self.assertEqual(image.tell(), index)
                same_pixels(self, image, expected)
            with self.assertRaises(EOFError):
                image.seek(4)

    def test_the_pages_pillows_own_reader_gets_wrong(self):
        # A DCX file whose first page is 4-bit, and 1-pixel-wide 24-bit pages.
        four, wide = self.path("four.dcx"), self.path("narrow.dcx")
        pcxfilter.save(four, pattern("P", (9, 5), 16), bpp=4)
        pcxfilter.open(four).append(pattern("P", (6, 4), 200))
        pcxfilter.save(wide, [pattern("RGB", (1, 7)), pattern("RGB", (1, 1))])
        for path, pages in ((four, [pattern("P", (9, 5), 16), pattern("P", (6, 4), 200)]),
                            (wide, [pattern("RGB", (1, 7)), pattern("RGB", (1, 1))])):
            with self.subTest(path=os.path.basename(path)), Image.open(path) as image:
                self.assertEqual(image.n_frames, len(pages))
                for page, expected in zip(frames(image), pages):
                    same_pixels(self, page, expected)


class Writing(ScratchTest):
    def test_a_page_is_written_at_the_images_depth(self):
        for mode, depth in (("1", 1), ("L", 8), ("P", 8), ("RGB", 24)):
            with self.subTest(mode=mode):
                path = self.path("depth.pcx")
                pattern(mode, (13, 7)).save(path)
                self.assertEqual(pcxfilter.open(path).pages[0].info["bits_per_pixel"], depth)

    def test_a_dcx_file_written_by_the_plugin_reads_in_imagemagick(self):
        pages = [pattern("RGB", (31, 17)), pattern("P", (20, 10), 16), pattern("1", (9, 9)), pattern("L", (8, 3))]
        path = self.path("plugin.dcx")
        pages[0].save(path, save_all=True, append_images=pages[1:])
        out = self.path("magick-%d.png")
        run = subprocess.run(["convert", path, out], capture_output=True, text=True)
        if run.returncode != 0 and "no decode delegate" in run.stderr:
            self.skipTest("this ImageMagick does not read DCX")
        self.assertEqual(run.returncode, 0, run.stderr)
        for index, page in enumerate(pages):
            if page.mode == "1":
                # ImageMagick gives a two-colour page its own black and white: the same pixels, maybe swapped.
                same_partition(self, Image.open(out % index), page, "page %d" % index)
            else:
                same_pixels(self, Image.open(out % index), page, "page %d" % index)
        self.assertFalse(os.path.exists(out % len(pages)))

    def test_a_multi_frame_image_saves_all_its_frames(self):
        pages = [pattern("P", (5, 5), 4), pattern("RGB", (6, 2))]
        first, second = self.path("first.dcx"), self.path("second.dcx")
        pcxfilter.save(first, pages)
        with Image.open(first) as image:
            image.save(second, save_all=True)
        with Image.open(second) as image:
            self.assertEqual(image.n_frames, 2)
            for page, expected in zip(frames(image), pages):
                same_pixels(self, page, expected)


class PillowsOwnBehaviours(ScratchTest):
    """What Pillow's own PCX tests check, rewritten for this plugin."""

    def roundtrip(self, image):
        path = self.path("roundtrip.pcx")
        image.save(path)
        with Image.open(path) as read:
            self.assertEqual(read.size, image.size)
            self.assertEqual(read.format, "PCX")
            same_pixels(self, read, image)
        return path

    def test_modes_1_l_p_rgb_round_trip_also_at_511_square(self):
        for mode in ("1", "L", "P", "RGB"):
            for size in ((128, 128), (511, 511)):
                with self.subTest(mode=mode, size=size):
                    self.roundtrip(pattern(mode, size))

    def test_images_of_every_width_are_written_as_other_readers_read_them(self):
        # Pillow's rows are taken into the filter's layout in steps of several pixels: widths that end a step, a
        # byte or a plane line in each way, read back by Pillow's own reader (1, L, P) and ImageMagick (RGB, of
        # which Pillow misreads some odd widths; ImageMagick inverts 1-bit pages).
        for mode in ("1", "L", "P", "RGB"):
            for width in (1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33):
                with self.subTest(mode=mode, width=width):
                    image, path, ppm = pattern(mode, (width, 3)), self.path("out.pcx"), self.path("out.ppm")
                    image.save(path)
                    if mode != "RGB":
                        with PcxImagePlugin.PcxImageFile(path) as read:
                            same_pixels(self, read, image)
                        continue
                    run = subprocess.run(["convert", path, ppm], capture_output=True)
                    if run.returncode != 0:
                        self.skipTest("ImageMagick could not read %s: %s" % (path, run.stderr))
                    with Image.open(ppm) as read:
                        same_pixels(self, read, image)

    def test_a_mode_without_a_pcx_layout_is_refused(self):
        with self.assertRaises(ValueError):
            Image.new("RGBA", (4, 4)).save(self.path("rgba.pcx"))
        self.assertFalse(os.path.exists(self.path("rgba.pcx")) and os.path.getsize(self.path("rgba.pcx")) > 0)

    def test_a_palette_of_one_colour(self):
        image = Image.new("P", (1, 1))
        image.putpalette((255, 0, 0))
        self.roundtrip(image)

    def test_zero_size_images_are_refused(self):
        for size in ((0, 0), (0, 5), (5, 0)):
            with self.subTest(size=size), self.assertRaises(ValueError):
                Image.new("RGB", size).save(self.path("empty.pcx"))

    def test_the_first_pixel_of_p_4_planes_is_index_3(self):
        with Image.open(corpus("pillow/p_4_planes.pcx")) as image:
            self.assertEqual(image.getpixel((0, 0)), 3)

    def test_an_origin_of_0xffff_reads_as_pcxtool_reads_it_and_a_depth_of_255_is_refused(self):
        with open(corpus("pillow/pil184.pcx"), "rb") as f:
            data = f.read()
        origin = self.path("origin.pcx")
        with open(origin, "wb") as f:
            # From x -1 to 446: the 448 columns its plane lines hold.
            f.write(data[:4] + b"\xff\xff" + data[6:8] + (446).to_bytes(2, "little") + data[10:])
        with Image.open(origin) as image:
            image.load()
            self.assertEqual(image.size, (448, 144))
            same_pixels(self, image, tool_pages(origin, self.folder)[0])
        # At open (the filter refuses the file), or at load as Pillow's OSError, the filter's error its cause.
        with self.assertRaises((pcxfilter.Error, OSError)) as raised:
            with Image.open(io.BytesIO(data[:3] + b"\xff" + data[4:])) as image:
                image.load()
        error = raised.exception
        self.assertIsInstance(error if isinstance(error, pcxfilter.Error) else error.__cause__, pcxfilter.FormatError)

    def test_a_jpeg_is_refused(self):
        jpeg = self.path("flower.jpg")
        pattern("RGB", (16, 16)).save(jpeg)
        for reader in (pcxfilter.pillow.PcxImageFile, pcxfilter.pillow.DcxImageFile):
            with self.subTest(reader=reader.__name__), self.assertRaises(SyntaxError):
                reader(jpeg)
        with Image.open(jpeg) as image:
            self.assertEqual(image.format, "JPEG")

    def test_pages_of_other_writers_read_as_written_at_every_width(self):
        # Rows go straight into Pillow's image, unpacked as they come: every depth at widths that end a vector, a
        # byte or a plane line in each way, written by Pillow's own writer (modes 1, L, P, RGB), ImageMagick's (RGB
        # 1 pixel wide, of which Pillow writes two planes of three) and netpbm's (2 and 4 bits in one plane).
        widths = (1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 65)
        for mode, colours in (("1", 2), ("L", 256), ("P", 256), ("RGB", 0), ("2-bit", 4), ("4-bit", 16)):
            for width in widths:
                with self.subTest(mode=mode, width=width):
                    out = self.path("%s-%d.pcx" % (mode, width))
                    if mode.endswith("-bit") or (mode, width) == ("RGB", 1):
                        source = pattern("P", (width, 5), colours).convert("RGB") if colours else pattern(mode, (1, 5))
                        source.save(self.path("source.ppm"))
                        command = ["sh", "-c", 'ppmtopcx -packed "$0" > "$1"'] if colours else \
                            ["sh", "-c", 'convert "$0" -type TrueColor "$1"']
                        run = subprocess.run(command + [self.path("source.ppm"), out], capture_output=True)
                        if run.returncode != 0:
                            self.skipTest("%s could not write %s: %s" % (command[2], out, run.stderr))
                    else:
                        source = pattern(mode, (width, 5))
                        with open(out, "wb") as f:
                            PcxImagePlugin._save(source, f, out)
                    with Image.open(out) as image:
                        self.assertEqual(type(image), pcxfilter.pillow.PcxImageFile)
                        if mode.endswith("-bit"):
                            self.assertEqual(pcxfilter.open(out).pages[0].info["bits_per_pixel"], int(mode[0]))
                        same_pixels(self, image, source, out)

    def test_a_file_rewritten_between_open_and_load_is_read_as_it_is_now(self):
        # The description made at open is the load's only while the page's header is unchanged: a page of another
        # size is refused, one of the same header decoded as it now is.
        path = self.path("changing.pcx")
        first, same, other = pattern("RGB", (40, 30)), pattern("RGB", (40, 30)).rotate(180), pattern("RGB", (41, 30))
        for name, after, refused in (("another size", other, True), ("the same header", same, False)):
            with self.subTest(name):
                pcxfilter.save(path, first, force=True)
                with open(path, "rb") as f, Image.open(f) as image:
                    pcxfilter.save(path + ".new", after, force=True)
                    with open(path + ".new", "rb") as new, open(path, "r+b") as rewrite:
                        rewrite.write(new.read())
                        rewrite.truncate()
                    if refused:
                        with self.assertRaises(OSError):
                            image.load()
                    else:
                        same_pixels(self, image, same)

    def test_a_load_that_fails_midway_leaves_the_page_to_be_loaded(self):
        # The rows written before a failure are no page: the load raises, the image keeps its tile (Pillow loads
        # it again when asked) and the next load gives the page whole.
        from unittest import mock

        from pcxfilter import _pcxfilter

        expected = pattern("RGB", (40, 30))
        path = self.path("page.pcx")
        pcxfilter.save(path, expected)
        real = _pcxfilter.load_into

        def failing(*args):
            real(*args)
            raise pcxfilter.Error(None, "a read failed")

        with Image.open(path) as image:
            with mock.patch.object(_pcxfilter, "load_into", failing), self.assertRaises(OSError):
                image.load()
            self.assertTrue(image.tile)
            same_pixels(self, image, expected)

    def test_a_large_page_cut_short_is_refused_or_loads_as_far_as_it_goes(self):
        # A page large enough for its scan to run beside its decode: the scan's verdict still decides.
        from unittest import mock

        expected = pattern("L", (700, 600))
        path = self.path("page.pcx")
        with open(path, "wb") as f:
            PcxImagePlugin._save(expected, f, path)
        with open(path, "r+b") as f:
            f.truncate(os.path.getsize(path) // 2)
        with Image.open(path) as image:
            with self.assertRaisesRegex(OSError, "^image file is truncated"):
                image.load()
            self.assertTrue(image.tile)
        with mock.patch.object(ImageFile, "LOAD_TRUNCATED_IMAGES", True), Image.open(path) as image:
            image.load()
            same_pixels(self, image.crop((0, 0, 700, 100)), expected.crop((0, 0, 700, 100)))
            self.assertEqual(image.crop((0, 500, 700, 600)).getextrema(), (255, 255))

    def test_threads_load_large_pages_at_once_each_whole(self):
        # Each load runs its scan on a thread of its own: eight at once, from a path and from memory, each the page.
        import threading

        expected = pattern("RGB", (400, 300))
        path = self.path("page.pcx")
        with open(path, "wb") as f:
            PcxImagePlugin._save(expected, f, path)
        with open(path, "rb") as f:
            data = f.read()
        results = []

        def load(source):
            with Image.open(source) as image:
                image.load()
                results.append(image.copy())

        threads = [threading.Thread(target=load, args=(path if i % 2 else io.BytesIO(data),)) for i in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(len(results), 8)
        for result in results:
            same_pixels(self, result, expected)

    def test_an_odd_stride_reads_at_371_by_150(self):
        with Image.open(corpus("pillow/odd_stride.pcx")) as image:
            image.load()
            self.assertEqual(image.size, (371, 150))

    def test_pil184_is_447_by_144_black_and_white_only(self):
        with Image.open(corpus("pillow/pil184.pcx")) as image:
            self.assertEqual(image.size, (447, 144))
            histogram = image.convert("L").histogram()
            self.assertEqual(histogram[0] + histogram[255], 447 * 144)

    def test_runs_at_the_limits_and_broken_at_every_boundary(self):
        def grey(size, value):
            image = Image.new("L", size)
            image.putdata([value(x, y) for y in range(size[1]) for x in range(size[0])])
            return image

        cases = {
            # A 1 x 256 grey ramp: every row one pixel, most of them needing a run marker.
            "one_pixel_wide": grey((1, 256), lambda x, y: y),
            # Runs of 67: each one longer than a run count holds.
            "run_counts_at_the_limit": grey((256, 1), lambda x, y: x // 67 * 67),
            # Runs that end where a row ends, and run on past it.
            "runs_across_rows": grey((256, 5), lambda x, y: x % 128 if y < 4 else 0),
            "one_break_in_a_run": grey((256, 5), lambda x, y: 1 if x == 100 else 0),
            "many_breaks": grey((256, 5), lambda x, y: x % 2 * 200),
            "a_break_at_the_end": grey((256, 5), lambda x, y: 255 if x == 255 else 3),
            "breaks_at_the_end": grey((256, 5), lambda x, y: 255 if x > 250 else 3),
            # Odd widths: each plane line padded to an even number of bytes.
            "odd_width_padding": grey((255, 3), lambda x, y: 7),
            # More coded bytes than several read buffers, runs straddling each end.
            "past_the_read_buffers": grey((999, 300), lambda x, y: (x * 13 // 61 + y) % 256),
        }
        for name, image in cases.items():
            with self.subTest(case=name):
                self.roundtrip(image)
        for mode in ("1", "P", "RGB"):
            with self.subTest(case="odd width", mode=mode):
                self.roundtrip(pattern(mode, (255, 3)))


if __name__ == "__main__":
    unittest.main()
