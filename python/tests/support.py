"""What the package's tests share: scratch folders, test images, pcxtool (the
filter's loads through the C++ host), and the shared corpus when
PCX_CORPUS_DIR names it."""

import os
import shutil
import subprocess
import tempfile
import unittest

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
PCXTOOL = os.environ.get("PCXTOOL", "")
CORPUS = os.environ.get("PCX_CORPUS_DIR", "")


def corpus(name):
    """A corpus file; the test is skipped where there is no corpus."""
    if not CORPUS:
        raise unittest.SkipTest("PCX_CORPUS_DIR is not set: no corpus to read")
    return os.path.join(CORPUS, name)


def pcxtool(*args):
    if not PCXTOOL:
        raise unittest.SkipTest("PCXTOOL is not set")
    return subprocess.run([PCXTOOL, *args], capture_output=True, text=True)


def tool_pages(path, folder):
    """Every page of path as pcxtool extracts it (the filter's own load
    through the C++ host), as RGB images."""
    count = 1
    while True:
        out = os.path.join(folder, "tool-%d.png" % count)
        run = pcxtool("extract", path, "--page", str(count), "-o", out, "--damaged", "--force")
        if run.returncode != 0:
            return [_rgb(os.path.join(folder, "tool-%d.png" % n)) for n in range(1, count)]
        count += 1


def _rgb(path):
    with Image.open(path) as image:
        return image.convert("RGB")


class ScratchTest(unittest.TestCase):
    """A test with a folder of its own, removed after it."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pcxfilter-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)


def pattern(mode, size, colours=256):
    """A deterministic image of mode 1, L, P (colours entries) or RGB."""
    width, height = size
    if mode == "RGB":
        image = Image.new("RGB", size)
        image.putdata([((x * 40 + y) % 256, (y * 50 + x * 3) % 256, (x * y * 11) % 256)
                       for y in range(height) for x in range(width)])
        return image
    image = Image.new("L" if mode != "P" else "P", size)
    image.putdata([((x * 7 + y * 3 + (x * y) // 5) % colours) * (255 // max(colours - 1, 1) if mode == "L" else 1)
                   for y in range(height) for x in range(width)])
    if mode == "P":
        image.putpalette([v for i in range(colours) for v in ((i * 53) % 256, (i * 97 + 40) % 256, (255 - i) % 256)])
    if mode == "1":
        image = image.point(lambda v: 255 if v >= 128 else 0).convert("1")
    return image


def same_pixels(test, a, b, message=""):
    """The same colour at every pixel; a failure names the first pixel that differs
    (unittest's own diff of the pixel lists would take minutes on a large page)."""
    test.assertEqual(a.size, b.size, message)
    first, second = a.convert("RGB").tobytes(), b.convert("RGB").tobytes()
    if first != second:
        at = next(i for i in range(len(first)) if first[i] != second[i]) // 3
        test.fail("%s: pixel (%d, %d) is %s, not %s" % (message, at % a.size[0], at // a.size[0],
                                                         tuple(first[3 * at:3 * at + 3]),
                                                         tuple(second[3 * at:3 * at + 3])))


def same_partition(test, a, b, message=""):
    """The same pixels up to a renaming of the colours, one for one."""
    test.assertEqual(a.size, b.size, message)
    pairs = set(zip(a.convert("RGB").getdata(), b.convert("RGB").getdata()))
    test.assertEqual(len({x for x, _ in pairs}), len(pairs), message)
    test.assertEqual(len({y for _, y in pairs}), len(pairs), message)
