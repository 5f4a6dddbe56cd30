"""Pages of PCX and DCX files saved and put into files: copied as their bytes
where the depth stays, as pcxtool's save copies them; decoded and coded again
where it changes; refused where pcxtool refuses them, the files as they were."""

import io
import os
import struct
import subprocess
import unittest

import pcxfilter
from pcxfilter import _pcxfilter
from support import PCXTOOL, ScratchTest, pattern, same_pixels

DCX_MAGIC = 0x3ADE68B1
DCX_DIRECTORY = 4100


def dcx_file(pages):
    """A DCX file of (page bytes, bytes after them that no page uses)."""
    offsets, at = [], DCX_DIRECTORY
    for page, after in pages:
        offsets.append(at)
        at += len(page) + len(after)
    directory = struct.pack("<%dI" % (1 + len(offsets)), DCX_MAGIC, *offsets).ljust(DCX_DIRECTORY, b"\0")
    return directory + b"".join(page + after for page, after in pages)


def coded_page(bits, planes, width, height, colours=b""):
    """A page of bits a pixel in each of the planes, its rows of varied bytes
    each coded as a run of one, as some writers do and the filter never does:
    only a copy gives these bytes. colours: the header's 16 (at most 48
    bytes), or with 8 bits the 256 of the block behind the rows."""
    line = (width * bits + 15) // 16 * 2  # a plane's bytes a row, even
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, bits])
    header[8:16] = struct.pack("<4H", width - 1, height - 1, 75, 150)
    if bits * planes < 8:
        header[16:16 + len(colours)] = colours
    header[65] = planes
    header[66:70] = struct.pack("<2H", line, 1)
    rows = bytearray()
    for y in range(height):
        for plane in range(planes):
            for x in range(line):
                rows += bytes([0xC1, (y * 31 + x * 7 + plane * 50) % 256])
    block = b"\x0c" + colours if bits * planes == 8 else b""
    return bytes(header) + bytes(rows) + block


def header_only(bits, width, height, x_min=0):
    """A page's header of one plane of bits a pixel and width x height, its
    plane lines as wide as the width needs; x_min moves the window's left
    edge alone (past its right one, width - 1, the window is empty). The
    page's bytes follow it."""
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, bits])
    header[4:12] = struct.pack("<4h", x_min, 0, width - 1, height - 1)
    header[65] = 1
    header[66:70] = struct.pack("<2H", (width * bits + 7) // 8, 1)
    return bytes(header)


def contents(folder):
    """Every file of the folder: name -> bytes."""
    found = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            found[name] = f.read()
    return found


def page_ranges(path):
    """Each page's bytes as the file's page ranges give them (a plain PCX
    file's whole): the page's own bytes in a file written without gaps."""
    with open(path, "rb") as f:
        data = f.read()
    ranges = [_pcxfilter.page_start(path, n, False)[:2] for n in range(1, len(pcxfilter.open(path)) + 1)]
    return [data[begin:end] for begin, end in ranges]


class PageCopies(ScratchTest):
    def setUp(self):
        super().setUp()
        # Each followed by bytes no page uses but the 8-bit page, whose
        # palette the filter looks for at the end of its range.
        # A 2-bit page is of a depth the module saves no image at.
        self.own = [coded_page(1, 1, 21, 9), coded_page(8, 3, 13, 6),
                    coded_page(2, 1, 8, 2, bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 255, 255])),
                    coded_page(8, 1, 10, 7, bytes((i * 37 + c * 80) % 256 for i in range(256) for c in range(3)))]
        self.source = self.path("source.dcx")
        with open(self.source, "wb") as f:
            f.write(dcx_file([(page, b"" if n == 3 else b"\x1a" * 11) for n, page in enumerate(self.own)]))
        self.target = self.path("target.dcx")
        self.kept = [pattern("L", (5, 4)), pattern("RGB", (6, 3))]
        pcxfilter.save(self.target, self.kept)
        self.target_pages = page_ranges(self.target)

    def test_the_source_pages_are_ones_only_a_copy_gives(self):
        pages = pcxfilter.open(self.source).pages
        self.assertEqual([(p.info["bits_per_pixel"], "damaged" in p.info) for p in pages],
                         [(1, False), (24, False), (2, False), (8, False)])
        for page in pages[:2] + pages[3:]:
            recoded = io.BytesIO()
            pcxfilter.save(recoded, page.to_pil())
            self.assertNotEqual(recoded.getvalue(), self.own[page.number - 1], "the filter codes it so")
        if PCXTOOL:  # pcxtool's split gives the same bytes of each page
            run = subprocess.run([PCXTOOL, "split", self.source, "-o", self.path("split-%d.pcx")], capture_output=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            for n, page in enumerate(self.own):
                with open(self.path("split-%d.pcx" % (n + 1)), "rb") as f:
                    self.assertEqual(f.read(), page, "page %d" % (n + 1))

    def test_a_page_whose_depth_stays_is_copied_as_its_bytes(self):
        out = self.path("out.dcx")
        grey = pattern("L", (7, 3))

        def from_memory(out):
            with open(self.source, "rb") as f:
                memory = pcxfilter.frombytes(f.read())
            pcxfilter.save(out, memory.pages[1:3])

        def to_an_object(out):
            written = io.BytesIO()
            self.assertEqual(pcxfilter.save(written, [s.pages[3], s.pages[0]]), 2)
            with open(out, "wb") as f:
                f.write(written.getvalue())

        def of_the_file_itself(out):
            f = pcxfilter.open(out)
            f.append(f.pages[0])
            f.insert(0, f.pages[-2])

        s = pcxfilter.open(self.source)
        cases = [  # what, the edit of out (a copy of the target), its pages: the source's, "T" the target's, images
            ("a page as a .pcx file", self.path("out.pcx"), lambda out: pcxfilter.save(out, s.pages[0]), [0]),
            ("pages as a new file", out, lambda out: pcxfilter.save(out, [s.pages[3], s.pages[2], s.pages[0]]),
             [3, 2, 0]),
            ("a .dcx name of one page", out, lambda out: pcxfilter.save(out, s.pages[1]), [1]),
            ("at the depth asked for", out, lambda out: pcxfilter.save(out, s.pages[3], bpp=8), [3]),
            ("among images", out, lambda out: pcxfilter.save(out, [grey, s.pages[2], grey]), [grey, 2, grey]),
            ("to a file object", out, to_an_object, [3, 0]),
            ("of a file in memory", out, from_memory, [1, 2]),
            ("appended", out, lambda out: pcxfilter.open(out).append(s.pages[2]), ["T0", "T1", 2]),
            ("inserted", out, lambda out: pcxfilter.open(out).insert(1, s.pages[3], bpp=8), ["T0", 3, "T1"]),
            ("replacing", out, lambda out: pcxfilter.open(out).replace(0, s.pages[1]), [1, "T1"]),
            ("of the file itself", out, of_the_file_itself, ["T1", "T0", "T1", "T0"]),
        ]
        for what, name, edit, expected in cases:
            with self.subTest(what):
                with open(self.target, "rb") as f, open(name, "wb") as copy:
                    copy.write(f.read())
                edit(name)
                got = page_ranges(name)
                self.assertEqual(len(got), len(expected))
                for n, (page, want) in enumerate(zip(got, expected)):
                    if isinstance(want, int):
                        self.assertEqual(page, self.own[want], "page %d" % (n + 1))
                    elif isinstance(want, str):
                        self.assertEqual(page, self.target_pages[int(want[1])], "page %d" % (n + 1))
                    else:
                        same_pixels(self, pcxfilter.open(name).pages[n].to_pil(), want, "page %d" % (n + 1))
                with open(name, "rb") as f:
                    self.assertEqual(f.read(4) == struct.pack("<I", DCX_MAGIC), name.endswith(".dcx"))

    def test_a_page_whose_depth_changes_is_coded_again(self):
        s = pcxfilter.open(self.source)
        cases = [  # the source's page, the depth, saved or appended
            (0, 8, "save"), (0, 24, "append"), (2, 4, "save"), (2, 8, "append"), (3, 24, "save"), (1, 8, "append"),
        ]
        for index, bpp, how in cases:
            with self.subTest(page=index + 1, bpp=bpp, how=how):
                page = s.pages[index]
                out = self.path("recoded.dcx")
                if how == "save":
                    pcxfilter.save(out, page, bpp=bpp)
                else:
                    pcxfilter.save(out, self.kept)
                    pcxfilter.open(out).append(page, bpp=bpp)
                result = pcxfilter.open(out).pages[-1]
                info, own = result.info, page.info
                self.assertEqual(info["bits_per_pixel"], bpp)
                self.assertEqual((info["x_resolution"], info["y_resolution"]),
                                 (own["x_resolution"], own["y_resolution"]), "the page keeps its resolution")
                same_pixels(self, result.to_pil(), page.to_pil())
                self.assertNotEqual(page_ranges(out)[-1], self.own[index])

    def test_a_damaged_page_is_copied_as_it_stands_but_not_decoded(self):
        cut = self.own[1][:-40]  # its rows end early
        path = self.path("cut.dcx")
        with open(path, "wb") as f:
            f.write(dcx_file([(cut, b"")]))
        page = pcxfilter.open(path).pages[0]
        self.assertIn("damaged", page.info)
        pcxfilter.open(self.target).append(page)
        self.assertEqual(page_ranges(self.target), self.target_pages + [cut])
        with self.assertRaises(pcxfilter.FormatError) as raised:
            pcxfilter.save(self.path("never.dcx"), page, bpp=8)
        self.assertIn("is damaged", str(raised.exception))
        self.assertFalse(os.path.exists(self.path("never.dcx")))

    def test_refusals_raise_and_leave_every_file(self):
        with open(self.source, "rb") as f:
            source = f.read()
        files = {
            "foreign.dcx": source,  # a PNG once it is open
            "shrunk.dcx": source,  # of one page once its fourth is taken
            "plain.pcx": self.own[0],
            "twin.pcx": self.own[0],
            # page 2 lies beyond the file's end: no bytes of it to copy
            "gap.dcx": struct.pack("<3I", DCX_MAGIC, DCX_DIRECTORY, 1 << 20).ljust(DCX_DIRECTORY, b"\0") + self.own[0],
            # the directory full: 1023 entries of one page
            "full.dcx": struct.pack("<1024I", DCX_MAGIC, *[DCX_DIRECTORY] * 1023) + b"\0" * 4 + self.own[0],
            # 130 bytes that ask for 20000 x 5000 pixels
            "bomb.pcx": header_only(1, 20000, 5000) + b"\xff\xff",
            # an 8-bit page that ends before room for its palette block
            "short.pcx": header_only(8, 4, 2) + bytes(range(1, 9)),
            # a window of xMax below xMin
            "window.pcx": header_only(1, 6, 10, x_min=10) + b"\x55" * 20,
        }
        for name, data in files.items():
            with open(self.path(name), "wb") as f:
                f.write(data)
        os.link(self.path("twin.pcx"), self.path("linked.pcx"))
        s, gap, full, foreign = (pcxfilter.open(self.path(n)) for n in ("source.dcx", "gap.dcx", "full.dcx",
                                                                         "foreign.dcx"))
        bomb, short, window = (pcxfilter.open(self.path(n)).pages[0] for n in ("bomb.pcx", "short.pcx", "window.pcx"))
        stale = pcxfilter.open(self.path("shrunk.dcx")).pages[3]
        pattern("RGB", (4, 4)).save(self.path("foreign.dcx"), "PNG")
        with open(self.path("shrunk.dcx"), "wb") as f:
            f.write(dcx_file([(self.own[0], b"")]))
        target = pcxfilter.open(self.target)
        limit = "a DCX file holds at most 1023 pages"
        cases = [  # what, the call, the exception, words of its text
            ("onto a foreign file", lambda: foreign.append(s.pages[0]), pcxfilter.FormatError, "not a PCX page"),
            ("a page outside the page data", lambda: pcxfilter.save(self.path("new.dcx"), gap.pages[1]),
             pcxfilter.FormatError, "page 2 starts beyond the end of the file: the file is cut"),
            ("the same to an edit", lambda: target.append(gap.pages[1]), pcxfilter.FormatError, "page 2 starts beyond"),
            ("into a file with such a page", lambda: gap.append(s.pages[0]), pcxfilter.FormatError,
             "gap.dcx page 2 starts beyond the end"),
            ("onto a full directory", lambda: full.insert(0, s.pages[1]), pcxfilter.FileError, limit),
            ("more pages than a directory lists", lambda: pcxfilter.save(self.path("new.dcx"), [s.pages[0]] * 1024),
             pcxfilter.FileError, limit),
            ("several pages for a .pcx name", lambda: pcxfilter.save(self.path("new.pcx"), s.pages[:2]), ValueError,
             "a .pcx file holds one page"),
            ("a second page for a .pcx file", lambda: pcxfilter.open(self.path("plain.pcx")).append(s.pages[1]),
             pcxfilter.FileError, "a .pcx file holds one page"),
            ("a page no longer in its file", lambda: target.append(stale), pcxfilter.PageError,
             "the page does not exist"),
            ("a file with other hard links", lambda: pcxfilter.save(self.path("linked.pcx"), s.pages[0]),
             pcxfilter.FileError, "(force=True to do so)"),
            # Recoded only where to_pil would load it, refused as to_pil refuses it, before it is decoded.
            ("a page over the limit at another depth", lambda: pcxfilter.save(self.path("new.pcx"), bomb, bpp=24),
             pcxfilter.LimitError, "20000 x 5000 is 100000000 pixels, more than the limit of 89478485"),
            ("the same to an edit", lambda: target.append(bomb, bpp=8), pcxfilter.LimitError, "more than the limit"),
            ("a page damaged beyond loading at another depth",
             lambda: pcxfilter.save(self.path("new.pcx"), short, bpp=24), pcxfilter.DamagedError,
             "page 1 is damaged: it ends at byte 136 of the file, too near its start for the 769-byte palette block"),
            ("a page of an empty window at another depth", lambda: pcxfilter.save(self.path("new.pcx"), window, bpp=8),
             pcxfilter.FormatError, "width -4: the window is not readable"),
        ]
        for what, call, kind, words in cases:
            with self.subTest(what):
                before = contents(self.folder)
                with self.assertRaises(kind) as raised:
                    call()
                self.assertIn(words, str(raised.exception))
                self.assertEqual(contents(self.folder), before)


if __name__ == "__main__":
    unittest.main()
