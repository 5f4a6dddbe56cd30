"""A file whose directory lists one page many times: the module's conversion
and its save at another depth decode that page once however often it is listed, counted by the filter
library that logs each load (run in a fresh interpreter, which loads it in
the filter's place), and still writes every listing. A page opened and
loaded is described once for its load."""

import os
import struct
import subprocess
import sys
import unittest

from PIL import Image

import pcxfilter
from support import ScratchTest, pattern, same_pixels

DCX_MAGIC = 0x3ADE68B1
DCX_DIRECTORY = 4100
LISTINGS = 1023


class ListedManyTimes(ScratchTest):
    def setUp(self):
        super().setUp()
        self.counter = os.environ.get("PCX_LOAD_COUNTER", "")
        if not self.counter:
            self.skipTest("PCX_LOAD_COUNTER does not name the counting filter library")
        self.image = pattern("RGB", (12, 5))
        self.often = self.path("often.dcx")
        one = self.path("one.pcx")
        pcxfilter.save(one, [self.image])
        with open(one, "rb") as f:
            page = f.read()
        with open(self.often, "wb") as f:
            directory = struct.pack("<%dI" % (LISTINGS + 1), DCX_MAGIC, *[DCX_DIRECTORY] * LISTINGS)
            f.write(directory + b"\0" * 4 + page)

    def calls(self, script, *args, call="load"):
        """The pages the script asks the filter to load (or, with call "info", to describe), in order."""
        log = self.path("loads.log")
        env = dict(os.environ, PCX_FILTER_LIBRARY=self.counter, PCX_LOAD_LOG=log)
        run = subprocess.run([sys.executable, "-c", script, *args], capture_output=True, text=True, env=env)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(log) as f:
            calls = [line.split() for line in f]
        os.remove(log)
        return [int(page) for made, page in calls if made == call]

    def loads(self, script, *args):
        return self.calls(script, *args)

    def test_convert_decodes_the_page_once_and_writes_every_listing(self):
        convert = ("import sys; from pcxfilter import batch;"
                   " sys.exit(batch.convert_one(sys.argv[1], sys.argv[2], sys.argv[3]).error)")
        for to, out in (("png", "{stem}-{page}.png"), ("tiff", "{stem}.tif")):
            with self.subTest(to):
                self.assertEqual(self.loads(convert, self.often, self.path(out), to), [1])
        # Each listing is the page, as Pillow reads the images and the document.
        for page in (1, 512, LISTINGS):
            with Image.open(self.path("often-%d.png" % page)) as got:
                same_pixels(self, got, self.image, "page %d" % page)
        self.assertFalse(os.path.exists(self.path("often-%d.png" % (LISTINGS + 1))))
        with Image.open(self.path("often.tif")) as document:
            self.assertEqual(document.n_frames, LISTINGS)
            for frame in (0, LISTINGS - 1):
                document.seek(frame)
                same_pixels(self, document, self.image, "frame %d" % frame)

    def test_save_at_another_depth_decodes_and_stores_the_page_once(self):
        out = self.path("eight.dcx")
        save = "import sys, pcxfilter; pcxfilter.save(sys.argv[2], list(pcxfilter.open(sys.argv[1]).pages), bpp=8)"
        # The 24-bit page decoded once, to be coded at 8 bits: that decoding is its check too.
        self.assertEqual(self.loads(save, self.often, out), [1])
        # Coded once at 8 bits and listed as often: the directory, one page of
        # 12 x 5 and its palette block.
        self.assertLess(os.path.getsize(out), DCX_DIRECTORY + 128 + 2 * 12 * 5 + 769 + 1)
        saved = pcxfilter.open(out)
        self.assertEqual(len(saved), LISTINGS)
        for index in (0, LISTINGS - 1):
            self.assertEqual(saved.pages[index].info["bits_per_pixel"], 8)
            same_pixels(self, saved.pages[index].to_pil(), self.image, "page %d" % (index + 1))
        # The one copy of the page, as Pillow reads it as a file of its own
        # (its DCX reader is no oracle for a page listed twice).
        with open(out, "rb") as f:
            stored = f.read()[DCX_DIRECTORY:]
        alone = self.path("stored.pcx")
        with open(alone, "wb") as f:
            f.write(stored)
        with Image.open(alone) as first:
            same_pixels(self, first, self.image, "as Pillow reads it")


    def test_a_page_opened_and_loaded_is_described_once(self):
        three = self.path("three.dcx")
        pcxfilter.save(three, [self.image, self.image.convert("L"), self.image.convert("1")])
        pillow = ("import sys; from PIL import Image; import pcxfilter.pillow; im = Image.open(sys.argv[1]);"
                  " [(im.seek(f), im.load()) for f in range(im.n_frames)]")
        page = "import sys, pcxfilter; page = pcxfilter.open(sys.argv[1]).pages[{}]; page.to_pil()"
        for name, script, path, described, loaded in (
                # Page 1's description is the count of pages' too.
                ("pillow dcx", pillow, three, [1, 2, 3], [1, 2, 3]),
                ("pillow pcx", pillow, self.path("one.pcx"), [1], [1]),
                # Page 1 by the counts of pages of the open and of the index; the page asked for once.
                ("to_pil", page.format(1), three, [1, 1, 2], [2])):
            with self.subTest(name):
                self.assertEqual(sorted(self.calls(script, path, call="info")), described)
                # Each page decoded once.
                self.assertEqual(sorted(self.calls(script, path)), loaded)


if __name__ == "__main__":
    unittest.main()
